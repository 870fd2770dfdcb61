// Failures surface as exceptions the script can catch; each line is "label|name|message".
var echo = new ActiveXObject("kwotest.Echo.1");
var probe = new ActiveXObject("kwotest.HostProbe.1");
var cases = [
  ["too few", function () { echo.Add(1); }],
  ["too many", function () { echo.Add(1, 2, 3); }],
  ["type arg 1", function () { echo.Add("x", 1); }],
  ["type arg 2", function () { echo.Add(1, "y"); }],
  ["overflow", function () { probe.Narrow(40000); }],
  ["function arg", function () { echo.Greet(function () {}); }],
  ["array arg", function () { echo.Greet([1]); }],
  ["unknown method", function () { echo.Nope(); }],
  ["unknown put", function () { echo.Nope = 1; }],
  ["put on method", function () { echo.Add = 1; }],
  ["component failure", function () { probe.Fail("disk on fire"); }],
  ["unknown progid", function () { new ActiveXObject("kwotest.Nothing.1"); }],
  ["unknown progid create", function () { WScript.CreateObject("kwotest.Nothing.1", "x_"); }],
  ["progid not text", function () { new ActiveXObject(42); }],
  ["connect non-object", function () { WScript.ConnectObject({}, "x_"); }],
  ["attach without function", function () { echo.attachEvent("Said", "text"); }],
  ["sleep not number", function () { WScript.Sleep("soon"); }],
  ["sleep negative", function () { WScript.Sleep(-1); }],
  ["argument index", function () { WScript.Arguments(0); }]
];
for (var i = 0; i < cases.length; i++) {
  try {
    cases[i][1]();
    WScript.Echo(cases[i][0] + "|none|");
  } catch (e) {
    WScript.Echo(cases[i][0] + "|" + e.name + "|" + e.message);
  }
}
WScript.Echo("still usable", echo.Add(1, 1));
