// Plays the page's game file (the global `f`) from the portal's Flash folder in a frame of the
// stage, so the box keeps it in its cache and "下载" can copy it out; the file is a whole game on
// its own and plays the same opened from the disk.
(function () {
  var stage = document.querySelector('.stage');
  var frame = document.createElement('iframe');
  frame.src = '/flash_swf/' + f;
  frame.title = n;
  frame.onload = function () { frame.contentWindow.focus(); };
  stage.innerHTML = '';
  stage.appendChild(frame);
})();
