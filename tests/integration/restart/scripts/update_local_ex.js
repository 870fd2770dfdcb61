// Puts a product's recorded files in place, as a page does once the program was started again.
//
//   kwohost --headless update_local_ex.js LOCAL_INI REMOTE_URL
//
// Prints "UpdateLocalEx N" with the method's result.
var kwo = new ActiveXObject("tovix.KwoUpgradeCtrl.1");
WScript.Echo("UpdateLocalEx " + kwo.UpdateLocalEx(WScript.Arguments(0), WScript.Arguments(1)));
