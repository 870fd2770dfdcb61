// Events raised inside a method call reach prefix functions and attached handlers in order.
var log = [];
function first_Said(t) { log.push("first:" + t); }
function second_Said(t) { log.push("second:" + t); }
var echo = WScript.CreateObject("kwotest.Echo.1", "first_");
echo.Say("one");
WScript.ConnectObject(echo, "second_");
var handler = function (t) { log.push("attached:" + t); };
WScript.Echo("attach", echo.attachEvent("Said", handler),
             echo.attachEvent("onSaid", function (t) { log.push("on:" + t); }),
             echo.attachEvent("Nope", handler));
echo.Say("two");
WScript.Echo("detach", echo.detachEvent("Said", handler), echo.detachEvent("Said", handler));
echo.Say("three");
WScript.DisconnectObject(echo);
echo.Say("four");
WScript.Echo(log.join(" "));
// A prefix without functions is no error, and a function given later still counts.
var other = WScript.CreateObject("kwotest.Echo.1", "late_");
other.Say("early");
late_Said = function (t) { WScript.Echo("late:" + t); };
other.Say("later");
