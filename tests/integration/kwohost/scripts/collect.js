// Objects the script no longer reaches are released while it runs, also after a member
// function has been taken from them.
var count = 5000;
for (var i = 0; i < count; i++) {
  var p = new ActiveXObject("kwotest.HostProbe.1");
  p.TypeOf(i);
}
var keep = p;
// Enough garbage of the script's own for the collector to run.
for (var i = 0; i < 3000000; i++) var junk = { n: i, list: [i] };
WScript.Sleep(100);
var live = keep.LiveObjects();
WScript.Echo("some released", live < count, live >= 1);
