// Calls one method of the control with the given arguments (all passed as strings) and prints
// "METHOD TYPE:VALUE" ("METHOD undefined" for no value).
//
//   kwohost --headless one_call.js METHOD [ARGUMENT...]
var a = WScript.Arguments, args = [];
for (var i = 1; i < a.length; i++) args.push(a(i));
var kwo = new ActiveXObject("tovix.KwoUpgradeCtrl.1");
var method = kwo[a(0)];
var value = method.apply(null, args);
WScript.Echo(a(0) + (value === undefined ? " undefined" : " " + typeof value + ":" + value));
