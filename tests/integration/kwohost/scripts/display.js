WScript.Echo("display", new ActiveXObject("kwotest.HostProbe.1").HasDisplay());
