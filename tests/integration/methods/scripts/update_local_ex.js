// UpdateLocalEx names the local descriptor that later UpdateLocal calls of the same control use.
//
//   kwohost --headless update_local_ex.js URL LOCAL_INI
//
// Prints "UpdateLocal#before N" (the descriptor derived from URL), "UpdateLocalEx N", then
// "waiting" and waits (at most 20 s) until the control's base descriptor exists, the test's
// sign to go on; then "UpdateLocal N". Exit status 0, or 3 when the sign did not come.
var url = WScript.Arguments(0), localIni = WScript.Arguments(1);
var kwo = new ActiveXObject("tovix.KwoUpgradeCtrl.1");
WScript.Echo("UpdateLocal#before " + kwo.UpdateLocal(url));
WScript.Echo("UpdateLocalEx " + kwo.UpdateLocalEx(localIni, url));
WScript.Echo("waiting");
var deadline = Date.now() + 20000;
while (kwo.GetLocalBaseVersion() === "" && Date.now() < deadline) WScript.Sleep(50);
if (kwo.GetLocalBaseVersion() === "") WScript.Quit(3);
WScript.Echo("UpdateLocal " + kwo.UpdateLocal(url));
