throw "a plain value";
