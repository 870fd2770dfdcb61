// Creating the update control and calling one of its methods, COUNT times, as a page does.
// Shared by the page in plumo (bench.html) and by kwohost:
//
//   kwohost --headless create_and_call.js PROGID COUNT
//
// prints "created COUNT ms ELAPSED".
function createAndCall(progId, count) {
  var started = Date.now();
  for (var i = 0; i < count; i++) {
    var control = new ActiveXObject(progId);
    control.SetParentFullPathName("/opt/kwodemo/kwodemo");
  }
  return Math.max(Date.now() - started, 1);
}

if (typeof WScript !== "undefined") {
  var progId = WScript.Arguments(0), count = Number(WScript.Arguments(1));
  createAndCall(progId, Math.min(count, 100));  // warm-up, as the page does
  WScript.Echo("created", count, "ms", createAndCall(progId, count));
}
