// A page in the hosting program: it names the program (SetParentFullPathName), updates a
// product and prints every event as one line:
//   SendStatus TEXT   DownloadProgress N FILE   UpdateSelf FROM|TO   UpdateResult N
// (a DownloadProgress line only when it differs from the one before).
//
//   kwohost restart.js LOCAL_INI URL MODE PARENT_PATH [DETAIL_URL]
//
// Exit status: the run's result; 100 when Update returned false; 101 when no result came
// within 60 s.
var a = WScript.Arguments;
var localIni = a(0), url = a(1), mode = parseInt(a(2), 10), parent = a(3), detail = a.length > 4 ? a(4) : "";
var result, lastProgress = "";

function kwo_SendStatus(text) { WScript.Echo("SendStatus " + text); }
function kwo_DownloadProgress(percent, file) {
  var line = "DownloadProgress " + percent + " " + file;
  if (line !== lastProgress) WScript.Echo(line);
  lastProgress = line;
}
function kwo_UpdateSelf(from, to) { WScript.Echo("UpdateSelf " + from + "|" + to); }
function kwo_UpdateResult(code) {
  WScript.Echo("UpdateResult " + code);
  result = code;
}

var kwo = WScript.CreateObject("tovix.KwoUpgradeCtrl.1", "kwo_");
kwo.SetParentFullPathName(parent);
if (!kwo.Update(localIni, url, detail, mode)) WScript.Quit(100);
var deadline = Date.now() + 60000;
while (result === undefined && Date.now() < deadline) WScript.Sleep(20);
WScript.Quit(result === undefined ? 101 : result);
