// Cancels an update while FILE is being downloaded, then watches for two seconds whether the
// run still raises anything.
//
//   kwohost --headless cancel.js LOCAL_INI REMOTE_URL FILE
//
// Prints "downloading FILE N" once the download of FILE has begun, "cancelled", then
// "after-cancel EVENT" for each event that still arrives and "events-after-cancel N".
// Exit status 0; 3 when the download of FILE was not seen within 60 s; 100 when Update
// returned false.
var localIni = WScript.Arguments(0), url = WScript.Arguments(1), file = WScript.Arguments(2);
var cancelled = false, downloading = -1, after = [];

function note(text) { if (cancelled) after.push(text); }
function kwo_SendStatus(text) { note("status " + text); }
function kwo_UpdateResult(code) { note("result " + code); }
function kwo_UpdateSelf(from, to) { note("self " + from + "|" + to); }
function kwo_DownloadProgress(percent, name) {
  note("progress " + percent + " " + name);
  if (!cancelled && name === file && percent > 0 && percent < 100) downloading = percent;
}

var kwo = WScript.CreateObject("tovix.KwoUpgradeCtrl.1", "kwo_");
if (!kwo.Update(localIni, url, "", 0)) WScript.Quit(100);
var deadline = Date.now() + 60000;
while (downloading < 0 && Date.now() < deadline) WScript.Sleep(20);
if (downloading < 0) WScript.Quit(3);
WScript.Echo("downloading " + file + " " + downloading);
cancelled = true;
kwo.Cancel();
WScript.Echo("cancelled");
WScript.Sleep(2000);
for (var i = 0; i < after.length; i++) WScript.Echo("after-cancel " + after[i]);
WScript.Echo("events-after-cancel " + after.length);
