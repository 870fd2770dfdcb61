// A URL outside the allow-list: Update refuses it and keeps the single-run guard, so even an
// allowed URL is refused until Cancel lets the guard go.
//
//   kwohost --headless refused.js LOCAL_INI REFUSED_URL ALLOWED_URL
//
// Prints "refused BOOL", "again BOOL", "after-cancel BOOL", then the run's "status"/"result"
// lines. Exit status: the result, 100 when the last Update returned false, 101 on no result.
var localIni = WScript.Arguments(0), refusedUrl = WScript.Arguments(1), allowedUrl = WScript.Arguments(2);
var result;
function kwo_SendStatus(text) { WScript.Echo("status " + text); }
function kwo_UpdateResult(code) {
  WScript.Echo("result " + code);
  result = code;
}

var kwo = WScript.CreateObject("tovix.KwoUpgradeCtrl.1", "kwo_");
WScript.Echo("refused " + kwo.Update(localIni, refusedUrl, "", 0));
WScript.Echo("again " + kwo.Update(localIni, allowedUrl, "", 0));
kwo.Cancel();
var started = kwo.Update(localIni, allowedUrl, "", 0);
WScript.Echo("after-cancel " + started);
if (!started) WScript.Quit(100);
var deadline = Date.now() + 60000;
while (result === undefined && Date.now() < deadline) WScript.Sleep(20);
WScript.Quit(result === undefined ? 101 : result);
