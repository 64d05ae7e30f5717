// The meeting page's side of the window's bridge (the sign-on status is the
// apps' shared script's). The window binds
// OnBnClickedAddMember, getOrgPerson, getMyUserInfo and open on this page and
// calls SetMember, setOrgPerson and setMyUserInfo back. Everything the window
// hands over is shown as text, never as markup.
(function () {
  'use strict';

  function $(id) { return document.getElementById(id); }

  function hasBridge(name) { return typeof window[name] === 'function'; }

  function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); }

  function item(list, who, detail, unknown) {
    var li = document.createElement('li');
    var name = document.createElement('span');
    name.className = unknown ? 'who unknown' : 'who';
    name.textContent = who;
    var more = document.createElement('span');
    more.className = 'muted';
    more.textContent = detail;
    li.appendChild(name);
    li.appendChild(more);
    list.appendChild(li);
  }

  function parse(text) {
    try { return JSON.parse(text); } catch (e) { return undefined; }
  }

  // The ids the user picked, as "12,7,30".
  window.SetMember = function (text) {
    $('ids').textContent = String(text);
    var list = $('invited');
    String(text).split(',').forEach(function (id) {
      if (id) item(list, '#' + id, '按编号邀请');
    });
  };

  // The picked persons: an array of person objects, null for a person the
  // client does not know.
  window.setOrgPerson = function (text) {
    var people = parse(text);
    var list = $('invited');
    if (!Array.isArray(people)) return;
    $('picked').textContent = String(people.length);
    people.forEach(function (p) {
      if (!p) {
        item(list, '未知人员', '通讯录中没有此人', true);
        return;
      }
      item(list, p.name || p.loginname, [p.loginname, p.phone, p.email].filter(Boolean).join(' · '));
    });
  };

  // The user's own person object.
  window.setMyUserInfo = function (text) {
    var me = parse(text);
    if (!me) return;
    $('my-name').textContent = me.name || me.loginname || ('#' + me.user_id);
    $('my-login').textContent = me.loginname || '';
    $('my-phone').textContent = me.phone ? '电话：' + me.phone : '未登记电话';
    $('my-email').textContent = me.email || '';
  };

  document.addEventListener('DOMContentLoaded', function () {
    // Only the meeting's own site gets the bridge; the page says whether it has it.
    document.documentElement.setAttribute('data-bridge', hasBridge('getOrgPerson') ? 'yes' : 'no');
    // One page for both meetings; the phone meeting has no minutes.
    var phone = location.pathname.indexOf('/phone_meeting/') >= 0;
    document.title = phone ? '电话会议' : '视频会议';
    $('title').textContent = document.title;
    $('minutes').hidden = phone;
    $('add-ids').addEventListener('click', function () {
      if (hasBridge('OnBnClickedAddMember')) window.OnBnClickedAddMember();
    });
    $('add-people').addEventListener('click', function () {
      if (hasBridge('getOrgPerson')) window.getOrgPerson();
    });
    $('notes').addEventListener('click', function () {
      // The bridge's open shows the address in this window.
      window.open(location.origin + location.pathname + '#notes');
    });
    if (hasBridge('getMyUserInfo')) window.getMyUserInfo();
  });
})();
