// Events raised from a timer and from worker threads arrive while WScript.Sleep runs.
function waitFor(done) {
  for (var i = 0; i < 500 && !done(); i++) WScript.Sleep(10);
}
var ticks = [], workerTicks = [], told = [];
function timer_Tick(n) { ticks.push(n); }
function worker_Tick(n) { workerTicks.push(n); }

var timer = WScript.CreateObject("kwotest.HostProbe.1", "timer_");
timer.Start(3, 5);
WScript.Echo("timer before sleep", ticks.length);
waitFor(function () { return ticks.length >= 3; });
WScript.Echo("timer", ticks.join(","));

var worker = WScript.CreateObject("kwotest.HostProbe.1", "worker_");
worker.StartWorker(3);
WScript.Echo("worker before sleep", workerTicks.length);
waitFor(function () { return workerTicks.length >= 3; });
WScript.Echo("worker", workerTicks.join(","));

timer.attachEvent("onTold", function (t) { told.push(t); });
timer.FireFromWorker("from a worker");
WScript.Echo("told before sleep", told.length);
waitFor(function () { return told.length >= 1; });
WScript.Echo("told", told.join(","));

var started = Date.now();
WScript.Sleep(50);
WScript.Echo("slept at least 50 ms", Date.now() - started >= 49);
