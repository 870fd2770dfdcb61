// Dispatch overhead through kwohost: calls one method of a component COUNT times, as a page
// does (obj.Method(args) each time), and prints the rate.
//
//   kwohost dispatch_loop.js PROGID METHOD COUNT [ARG...]
//
// An ARG that reads as a number is passed as a number, anything else as a string. The output
// is one line: "calls COUNT ms ELAPSED per_second RATE".
var a = WScript.Arguments;
if (a.length < 3) {
  WScript.Echo("usage: kwohost dispatch_loop.js PROGID METHOD COUNT [ARG...]");
  WScript.Quit(2);
}
var obj = new ActiveXObject(a(0));
var method = a(1);
var count = Number(a(2));
var args = [];
for (var i = 3; i < a.length; i++) args.push(/^-?\d+(\.\d+)?$/.test(a(i)) ? Number(a(i)) : a(i));

// One loop per argument count, so the loop itself adds no call of its own.
function run(n) {
  var x = args[0], y = args[1], z = args[2];
  switch (args.length) {
    case 0: for (var i = 0; i < n; i++) obj[method](); break;
    case 1: for (var i = 0; i < n; i++) obj[method](x); break;
    case 2: for (var i = 0; i < n; i++) obj[method](x, y); break;
    case 3: for (var i = 0; i < n; i++) obj[method](x, y, z); break;
    default: throw new Error("at most three arguments");
  }
}

run(Math.min(count, 10000));  // warm-up: the JIT and the member cache
var started = Date.now();
run(count);
var ms = Math.max(Date.now() - started, 1);
WScript.Echo("calls", count, "ms", ms, "per_second", Math.round(count * 1000 / ms));
