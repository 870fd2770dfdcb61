var probe = WScript.CreateObject("kwotest.HostProbe.1", "probe_");
function probe_Tick(n) {
  WScript.Echo("tick", n);
  null.property;
}
probe.Start(3, 5);
for (var i = 0; i < 500; i++) WScript.Sleep(10);
WScript.Echo("not reached");
