// Shows who the stand-in's single sign-on let in: the session cookie that
// /sso/login set when it took the token.
(function () {
  'use strict';
  document.addEventListener('DOMContentLoaded', function () {
    var status = document.getElementById('signon');
    if (!status || typeof fetch !== 'function') return;
    fetch('/sso/whoami', { credentials: 'same-origin' }).then(function (r) {
      if (!r.ok) throw new Error(String(r.status));
      return r.json();
    }).then(function (user) {
      status.textContent = '已通过单点登录：' + user.name + '（' + user.loginName + '）';
      status.className = 'ok';
    }).catch(function () {
      status.textContent = '未通过单点登录';
      status.className = 'bad';
    });
  });
})();
