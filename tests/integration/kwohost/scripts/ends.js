var probe = WScript.CreateObject("kwotest.HostProbe.1", "probe_");
function probe_Told(t) { WScript.Echo("told", t); }
// Raised from a worker and not yet delivered when the script ends: the last pass delivers it.
probe.FireFromWorker("at the end");
WScript.Echo("done");
