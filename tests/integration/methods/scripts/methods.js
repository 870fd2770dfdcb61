// A page that calls every scripting method of the control without starting an update run, and
// prints one line per call: "NAME TYPE:VALUE" ("NAME undefined" for no value), where NAME may
// carry a label ("RegisterReplaceFile#2"). Events are printed as they arrive, as
// "event NAME ARGS... during|after" (during: inside a method call of this page).
// A call whose time the test checks is followed by "NAME-ms N".
//
//   kwohost --headless methods.js LOCAL_INI URL REFUSED_URL OTHER_INI
//
// URL offers a product; REFUSED_URL is outside the allow-list; OTHER_INI is a product INI file
// for SendLog. Ends with "late-events N" (events
// that came while the page only waited, after every call had returned).
var a = WScript.Arguments;
var localIni = a(0), url = a(1), refusedUrl = a(2), otherIni = a(3);
var inCall = false, late = 0;

function event(text) {
  WScript.Echo("event " + text + (inCall ? " during" : " after"));
  if (!inCall) late++;
}
function kwo_SendStatus(text) { event("SendStatus " + text); }
function kwo_DownloadProgress(percent, file) { event("DownloadProgress " + percent + " " + file); }
function kwo_UpdateResult(result) { event("UpdateResult " + result); }
function kwo_UpdateSelf(from, to) { event("UpdateSelf " + from + "|" + to); }

function show(name, value) { WScript.Echo(name + (value === undefined ? " undefined" : " " + typeof value + ":" + value)); }
function call(name, fn) {
  inCall = true;
  var started = Date.now(), value;
  try {
    value = fn();
  } finally {
    inCall = false;
  }
  show(name, value);
  WScript.Echo(name + "-ms " + (Date.now() - started));
  return value;
}

var kwo = WScript.CreateObject("tovix.KwoUpgradeCtrl.1", "kwo_");

call("Cancel", function () { return kwo.Cancel(); });
call("Update", function () { return kwo.Update(localIni, refusedUrl, "", 0); });
// The refused call keeps the single-run guard until Cancel.
call("Cancel#after-refused", function () { return kwo.Cancel(); });

call("CheckNewVersion", function () { return kwo.CheckNewVersion(localIni, url, 1); });
call("UpdateLocal", function () { return kwo.UpdateLocal(url); });

var replaceArgs = [["", 0], [url, 2], ["not a url", -1], [refusedUrl, 1]];
for (var i = 0; i < replaceArgs.length; i++)
  call("RegisterReplaceFile#" + i, function () { return kwo.RegisterReplaceFile(replaceArgs[i][0], replaceArgs[i][1]); });

call("SendLog", function () { return kwo.SendLog("veltra_base|x"); });
call("SendLog#again", function () { return kwo.SendLog("VELTRA_BASE|y"); });
call("SendLog#other", function () { return kwo.SendLog("other|" + otherIni); });

call("GetMacID", function () { return kwo.GetMacID(); });
call("GetHDID", function () { return kwo.GetHDID(); });

// Mode 0 for KillZovAviv: it then does not wait for its guard.
call("CheckNewVersion#mode0", function () { return kwo.CheckNewVersion(localIni, url, 0); });
call("KillZovAviv", function () { return kwo.KillZovAviv(); });

call("GetLocalBaseVersion", function () { return kwo.GetLocalBaseVersion(); });
call("SetParentFullPathName", function () { return kwo.SetParentFullPathName("/nonexistent/player"); });
call("GetLocalBaseVersion#after-parent", function () { return kwo.GetLocalBaseVersion(); });
call("AboutBox", function () { return kwo.AboutBox(); });

// Wrong calls: each must throw an exception the page can catch, and leave the control usable.
var wrong = [
  ["UpdateLocal()", function () { return kwo.UpdateLocal(); }],
  ["Update(1 argument)", function () { return kwo.Update(localIni); }],
  ["GetMacID(1 argument)", function () { return kwo.GetMacID("x"); }],
  ["Cancel(2 arguments)", function () { return kwo.Cancel(1, 2); }],
  ["CheckNewVersion(mode as a word)", function () { return kwo.CheckNewVersion(localIni, url, "one"); }],
  ["Update(mode beyond 16 bits)", function () { return kwo.Update(localIni, refusedUrl, "", 70000); }],
  ["SendLog(a function)", function () { return kwo.SendLog(function () {}); }],
  ["SendLog(an array)", function () { return kwo.SendLog([1, 2]); }],
  ["NoSuchMethod()", function () { return kwo.NoSuchMethod(); }],
];
for (var w = 0; w < wrong.length; w++) {
  try {
    var v = wrong[w][1]();
    WScript.Echo("wrong " + wrong[w][0] + " returned " + v);
  } catch (e) {
    WScript.Echo("wrong " + wrong[w][0] + " threw " + (e instanceof TypeError ? "TypeError" : e.name) + ": " + e.message);
  }
}
kwo.Cancel();
call("GetLocalBaseVersion#after-wrong", function () { return kwo.GetLocalBaseVersion(); });

WScript.Sleep(300);
WScript.Echo("late-events " + late);
