var a = WScript.Arguments;
WScript.Echo("count", a.length, a.Count());
for (var i = 0; i < a.length; i++) WScript.Echo(i, "[" + a(i) + "]", a[i] === a(i), a.Item(i) === a(i));
try { a(a.length); WScript.Echo("past the end: none"); } catch (e) { WScript.Echo("past the end:", e.name); }
WScript.Echo("name", WScript.ScriptName);
WScript.Echo("full", WScript.ScriptFullName);
