// A page that asks for the offered version and updates a product, printing every event as one
// line:
//   query-status TEXT   a status of CheckNewVersion
//   offered VERSION     what CheckNewVersion returned
//   update BOOL         what Update returned
//   status TEXT         progress N FILE         self FROM|TO         result N
// (a progress line only when it differs from the one before).
//
//   kwohost --headless update.js LOCAL_INI REMOTE_URL MODE
//
// Exit status: the run's result; 100 when Update returned false; 101 when no result came
// within 60 s.
var localIni = WScript.Arguments(0), url = WScript.Arguments(1), mode = parseInt(WScript.Arguments(2), 10);
var phase = "query", result, lastProgress = "";

function kwo_SendStatus(text) { WScript.Echo((phase === "query" ? "query-status " : "status ") + text); }
function kwo_DownloadProgress(percent, file) {
  var line = "progress " + percent + " " + file;
  if (line !== lastProgress) WScript.Echo(line);
  lastProgress = line;
}
function kwo_UpdateSelf(from, to) { WScript.Echo("self " + from + "|" + to); }
function kwo_UpdateResult(code) {
  WScript.Echo("result " + code);
  result = code;
}

var kwo = WScript.CreateObject("tovix.KwoUpgradeCtrl.1", "kwo_");
WScript.Echo("offered " + kwo.CheckNewVersion(localIni, url, mode));
phase = "run";
var started = kwo.Update(localIni, url, "", mode);
WScript.Echo("update " + started);
if (!started) WScript.Quit(100);
var deadline = Date.now() + 60000;
while (result === undefined && Date.now() < deadline) WScript.Sleep(20);
WScript.Quit(result === undefined ? 101 : result);
