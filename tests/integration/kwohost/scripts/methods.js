// Every method of both fixtures with each kind of argument, the conversions both ways, and a
// property the type information leaves out.
var echo = new ActiveXObject("kwotest.Echo.1");
WScript.Echo("Add", echo.Add(2, 3), typeof echo.Add(2, 3));
WScript.Echo("Add converted", echo.Add(2.0, -7), echo.Add("4", " 5 "), echo.Add(true, 1));
WScript.Echo("Greet", echo.Greet("W\u00e9lt \u4e16\u754c"));
WScript.Echo("Greet others", echo.Greet(12.5), echo.Greet(7), echo.Greet(false));
WScript.Echo("Greet empty", "[" + echo.Greet(undefined) + "]", "[" + echo.Greet(null) + "]");
WScript.Echo("IsSilent", echo.IsSilent(0), echo.IsSilent(1), typeof echo.IsSilent(0));
WScript.Echo("Say", typeof echo.Say("x"));
var path = echo.GetModulePath();
WScript.Echo("GetModulePath", path.substr(path.lastIndexOf("/") + 1));
var add = echo.Add;
WScript.Echo("kept function", add(40, 2), echo.Add === add);
WScript.Echo("any case", echo.add(1, 1), echo.GREET("x"));

var probe = new ActiveXObject("kwotest.HostProbe.1");
var kinds = [
  ["text", "s"], ["empty text", ""], ["whole", 5], ["negative", -5], ["int32 max", 2147483647],
  ["int32 min", -2147483648], ["above int32", 2147483648], ["below int32", -2147483649],
  ["fraction", 2.5], ["huge", 1e300], ["NaN", NaN], ["true", true], ["false", false],
  ["undefined", undefined], ["null", null], ["object", echo]
];
for (var i = 0; i < kinds.length; i++) WScript.Echo("vt", kinds[i][0], probe.TypeOf(kinds[i][1]));
for (var i = 0; i < kinds.length - 1; i++) {
  var back = probe.Mirror(kinds[i][1]);
  WScript.Echo("mirror", kinds[i][0], typeof back, back);
}
var same = probe.Mirror(echo);
WScript.Echo("mirror object", typeof same, same.Add(1, 2));
WScript.Echo("Narrow", probe.Narrow(-7), typeof probe.Narrow(300));
WScript.Echo("Value unset", typeof probe.Value);
probe.Value = "abc";
WScript.Echo("Value text", probe.Value);
probe.Value = 2.25;
WScript.Echo("Value number", probe.Value, typeof probe.Value);
WScript.Echo("String()", String(echo));
