// Loads the page's game file (the global `f`) from the portal's Flash folder, as the box's
// download command expects, and says how it went in the element #swf.
(function () {
  var req = new XMLHttpRequest();
  req.open('GET', '/flash_swf/' + f, true);
  req.responseType = 'arraybuffer';
  req.onload = function () {
    document.getElementById('swf').textContent = req.status == 200
      ? '游戏文件 ' + f + ' 已载入（' + req.response.byteLength + ' 字节）' : '游戏文件载入失败';
  };
  req.send();
})();
