// One of two pages that call Update at the same moment, START_AT (milliseconds since 1970).
//
//   kwohost --headless race.js LOCAL_INI REMOTE_URL START_AT
//
// Prints "early BOOL" (the page was ready before START_AT), "update BOOL" and, when this page's
// run started, its "result N". Exit status 0, or 101 when the started run gave no result
// within 60 s.
var localIni = WScript.Arguments(0), url = WScript.Arguments(1), startAt = parseFloat(WScript.Arguments(2));
var result;
function kwo_UpdateResult(code) { result = code; }

var kwo = WScript.CreateObject("tovix.KwoUpgradeCtrl.1", "kwo_");
WScript.Echo("early " + (Date.now() < startAt));
while (Date.now() < startAt) WScript.Sleep(Math.min(5, startAt - Date.now()));
var started = kwo.Update(localIni, url, "", 0);
WScript.Echo("update " + started);
if (started) {
  var deadline = Date.now() + 60000;
  while (result === undefined && Date.now() < deadline) WScript.Sleep(20);
  if (result === undefined) WScript.Quit(101);
  WScript.Echo("result " + result);
}
