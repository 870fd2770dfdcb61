// The portal's game catalogue, read by the box's game list page.
(function () {
  var base = 'http://127.0.0.1:8080/games/';
  portal_games([
    { name: '贪吃蛇', url: base + 'snake.html' },
    { name: '连连看', url: base + 'llk.html' },
    { name: '俄罗斯方块', url: base + 'tetris.html' },
    { name: '小游戏说明', url: base + 'about.html' }
  ]);
})();
