var probe = new ActiveXObject("kwotest.HostProbe.1");
WScript.Echo("quitting");
WScript.Quit(Number(WScript.Arguments(0)));
WScript.Echo("not reached");
