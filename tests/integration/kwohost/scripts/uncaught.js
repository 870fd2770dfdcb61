var probe = new ActiveXObject("kwotest.HostProbe.1");
WScript.Echo("before");
missingFunction();
WScript.Echo("not reached");
