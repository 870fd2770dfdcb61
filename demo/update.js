// What a product page does with the update control: asks the server which version it offers,
// then updates the product and shows every status text, the download progress and the result.
//
//   kwohost --headless demo/update.js LOCAL_INI REMOTE_URL [MODE [DETAIL_URL]]
//
// LOCAL_INI is the product's local descriptor, REMOTE_URL the remote one; MODE is the update
// mode (0 silent, the default here: the page also receives the final status text). The exit
// status is the run's result (0 failed, 1 installed, 2 or 4 restart needed, 3 nothing to do,
// 5 cancelled), 100 when Update refused to start, 101 when no result came in time.

var args = WScript.Arguments;
if (args.length < 2) {
  WScript.Echo("usage: kwohost [--headless] update.js LOCAL_INI REMOTE_URL [MODE [DETAIL_URL]]");
  WScript.Quit(2);
}
var localIni = args(0);
var remoteUrl = args(1);
var mode = args.length > 2 ? parseInt(args(2), 10) : 0;
var detailUrl = args.length > 3 ? args(3) : "";
var resultLimitMs = 180000;

var resultTexts = {
  0: "failed",
  1: "installed",
  2: "fetched and recorded; the client must be restarted",
  3: "nothing to do",
  4: "fetched and recorded; the client must be restarted (forced update)",
  5: "cancelled"
};

var result;
var shownBar = {};  // module -> the last bar shown for it

function bar(percent) {
  var cells = 24, full = Math.round(percent * cells / 100), text = "";
  for (var i = 0; i < cells; i++) text += i < full ? "#" : ".";
  return "[" + text + "]";
}

function pad(text, width) {
  while (text.length < width) text += " ";
  return text;
}

// Every status text, as the page shows it.
function kwo_SendStatus(text) {
  WScript.Echo("  status: " + text);
}

// The progress of the module being fetched: from the control's timer while it downloads, and
// 100 or -1 once the module is staged or has failed. A line only when the bar changes.
function kwo_DownloadProgress(percent, file) {
  var line = percent < 0 ? "[failed]" : bar(percent) + " " + (percent < 10 ? "  " : percent < 100 ? " " : "") + percent + "%";
  if (shownBar[file] === line) return;
  shownBar[file] = line;
  WScript.Echo("  " + pad(file, 20) + line);
}

// The upgrader's own files are handed to the page instead of being replaced.
function kwo_UpdateSelf(from, to) {
  WScript.Echo("  replace " + to + " with " + from);
}

function kwo_UpdateResult(code) {
  result = code;
}

var kwo = WScript.CreateObject("tovix.KwoUpgradeCtrl.1", "kwo_");

WScript.Echo("CheckNewVersion " + remoteUrl);
var offered = kwo.CheckNewVersion(localIni, remoteUrl, mode);
WScript.Echo("  the server offers version " + (offered === "" ? "(none)" : offered));

WScript.Echo("Update " + localIni + " (mode " + mode + ")");
if (!kwo.Update(localIni, remoteUrl, detailUrl, mode)) {
  WScript.Echo("  Update refused to start: another update is running, or the URL is not allowed");
  WScript.Quit(100);
}

var deadline = Date.now() + resultLimitMs;
while (result === undefined && Date.now() < deadline) WScript.Sleep(50);
if (result === undefined) {
  WScript.Echo("  no result after " + resultLimitMs / 1000 + " s; cancelling");
  kwo.Cancel();
  WScript.Quit(101);
}
WScript.Echo("  result: " + result + " (" + (resultTexts[result] || "unknown") + ")");
WScript.Quit(result);
