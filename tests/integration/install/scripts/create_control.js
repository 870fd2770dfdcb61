// Creates the update control by its ProgID, as a page does, and asks it for the version of the
// base product described in its own folder: the registration, the module loaded from where it
// was registered, and a call that reads the control's folder.
//
//   kwohost --headless create_control.js
//
// Prints "created TYPE" and "GetLocalBaseVersion TYPE:VALUE".
var kwo = new ActiveXObject("tovix.KwoUpgradeCtrl.1");
WScript.Echo("created " + typeof kwo);
var base = kwo.GetLocalBaseVersion();
WScript.Echo("GetLocalBaseVersion " + typeof base + ":" + base);
