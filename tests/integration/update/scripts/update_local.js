// Puts a product's recorded files in place, as a page does after the client was restarted.
//
//   kwohost --headless update_local.js REMOTE_URL
//
// Prints "UpdateLocal N" with the method's result.
var kwo = new ActiveXObject("tovix.KwoUpgradeCtrl.1");
WScript.Echo("UpdateLocal " + kwo.UpdateLocal(WScript.Arguments(0)));
