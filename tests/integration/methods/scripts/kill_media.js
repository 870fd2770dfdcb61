// Ends the media-center programs of the control's folder as a page does: CheckNewVersion in
// mode 0 first (so KillZovAviv does not wait for its guard), then KillZovAviv.
//
//   kwohost --headless kill_media.js LOCAL_INI URL
//
// Prints "CheckNewVersion TYPE:VALUE" and "KillZovAviv TYPE:VALUE".
var kwo = new ActiveXObject("tovix.KwoUpgradeCtrl.1");
var offered = kwo.CheckNewVersion(WScript.Arguments(0), WScript.Arguments(1), 0);
WScript.Echo("CheckNewVersion " + typeof offered + ":" + offered);
var killed = kwo.KillZovAviv();
WScript.Echo("KillZovAviv " + typeof killed + ":" + killed);
