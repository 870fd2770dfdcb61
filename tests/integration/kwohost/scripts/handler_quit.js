var echo = WScript.CreateObject("kwotest.Echo.1", "echo_");
var probe = new ActiveXObject("kwotest.HostProbe.1");
function echo_Said(t) {
  WScript.Echo("handler", t);
  WScript.Quit(5);
  WScript.Echo("handler goes on");
}
try {
  echo.Say("bye");
} catch (e) {
  WScript.Echo("caught", e.message);
}
WScript.Echo("not reached");
