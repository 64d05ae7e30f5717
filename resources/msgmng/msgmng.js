// The message history page of the history window: one page of a session's
// messages at a time. Native code calls the functions defined at the end of
// this file (insertMsgs2Mngr and the others); the page calls native code
// through the functions the window binds on it (ViewNearMsgById and others).
// Every text from a message goes into the page as text, never as markup.
// What it shares with the chat page comes from ../html/common.js (zelkPage).
(function () {
    'use strict';

    var P = window.zelkPage;

    var chatInfo = { localUserId: 0, keyword: '', chatType: 1 };

    // ---- native calls ----------------------------------------------------

    var callNative = P.callNative;

    // ---- small helpers ---------------------------------------------------

    var el = P.el;
    var str = P.str;
    var num = P.num;

    function scroller() { return document.getElementById('history'); }
    function list() { return document.getElementById('records'); }

    var localUrl = P.localUrl;
    var pad = P.pad;

    function dayText(date) {
        return date.getFullYear() + '-' + pad(date.getMonth() + 1) + '-' + pad(date.getDate());
    }

    function timeText(date) {
        return pad(date.getHours()) + ':' + pad(date.getMinutes()) + ':' + pad(date.getSeconds());
    }

    var plainText = P.plainText;

    // The keyword is found as the store finds it: ASCII letters in any case,
    // everything else exactly.
    function asciiLower(text) {
        return text.replace(/[A-Z]/g, function (c) { return c.toLowerCase(); });
    }

    // Appends text, the keyword's occurrences marked.
    function appendMarked(parent, text) {
        var keyword = str(chatInfo.keyword);
        if (!keyword) {
            parent.appendChild(document.createTextNode(text));
            return;
        }
        var hay = asciiLower(text);
        var needle = asciiLower(keyword);
        var from = 0;
        var at;
        while ((at = hay.indexOf(needle, from)) >= 0) {
            if (at > from)
                parent.appendChild(document.createTextNode(text.slice(from, at)));
            parent.appendChild(el('mark', null, text.slice(at, at + needle.length)));
            from = at + needle.length;
        }
        if (from < text.length)
            parent.appendChild(document.createTextNode(text.slice(from)));
    }

    function appendText(parent, text) {
        P.appendText(parent, text, appendMarked, 'OpenCardMsgLink');
    }

    // ---- content items ---------------------------------------------------

    function faceNode(number) {
        return P.faceNode(number, '../html/images/face/');
    }

    var setPictureSize = P.setPictureSize;

    function pictureNode(item) {
        var img = el('img', 'picture');
        img.dataset.fileid = str(item.fileid);
        var src = localUrl(item.filename);
        if (src)
            img.src = src;
        setPictureSize(img, item.width, item.height);
        img.draggable = false;
        img.addEventListener('click', function () {
            if (img.getAttribute('src'))
                callNative('OnBnClickedImagePreview', img.getAttribute('src'));
        });
        return img;
    }

    // A voice's local sound file as a file URL; empty for anything else.
    function voiceUrl(path) {
        path = str(path);
        if (/^file:\/\//i.test(path))
            return path;
        if (path.charAt(0) !== '/')
            return '';
        return 'file://' + path.split('/').map(encodeURIComponent).join('/');
    }

    // One voice plays at a time: a click on another stops it, a click on the
    // one playing stops it too.
    var playingVoice = null;

    function voicePlayer() {
        var player = document.getElementById('voicePlayer');
        if (!player) {
            player = document.createElement('audio');
            player.id = 'voicePlayer';
            player.hidden = true;
            player.addEventListener('ended', stopVoice);
            player.addEventListener('error', stopVoice);
            document.body.appendChild(player);
        }
        return player;
    }

    function stopVoice() {
        var player = document.getElementById('voicePlayer');
        if (player && !player.paused)
            player.pause();
        if (playingVoice)
            playingVoice.classList.remove('playing');
        playingVoice = null;
    }

    function voiceNode(item) {
        var box = el('span', 'voice', '语音 ' + Math.max(0, Math.floor(num(item.duration, 0))) + '″');
        var src = voiceUrl(item.filename);
        if (!src)
            return box;
        box.classList.add('playable');
        box.title = '播放';
        box.addEventListener('click', function () {
            var again = playingVoice === box;
            stopVoice();
            if (again)
                return;
            var player = voicePlayer();
            player.src = src;
            playingVoice = box;
            box.classList.add('playing');
            var started = player.play();
            if (started && started.catch)
                started.catch(function () {
                    if (playingVoice === box)
                        stopVoice();
                });
        });
        return box;
    }

    var FILE_STATES = {
        0: '',
        2: '文件已失效',
        3: '未发送成功',
        4: '文件未接收'
    };

    function fileNode(item) {
        var id = str(item.fileid);
        var name = str(item.filename);
        var status = Math.floor(num(item.filestatus, 4));
        var card = el('div', 'file-card');
        var dot = name.lastIndexOf('.');
        card.appendChild(el('div', 'file-icon', dot > 0 ? name.slice(dot + 1, dot + 5) : 'file'));
        var nameNode = el('div', 'file-name');
        appendMarked(nameNode, name);
        nameNode.title = name;
        card.appendChild(nameNode);
        var actions = el('div', 'file-actions');
        if (status === 0) {
            var open = el('a', null, '打开');
            open.addEventListener('click', function () { callNative('ViewSuccessFile', id); });
            var folder = el('a', null, '打开文件夹');
            folder.addEventListener('click', function () { callNative('ViewFile', id); });
            actions.appendChild(open);
            actions.appendChild(folder);
        } else {
            actions.textContent = FILE_STATES[status] !== undefined ? FILE_STATES[status] : FILE_STATES[4];
            if (status === 2)
                card.classList.add('gone');
        }
        card.appendChild(actions);
        return card;
    }

    function fillContent(body, items) {
        P.fillContent(body, items,
                      { text: appendText, face: faceNode, picture: pictureNode, voice: voiceNode, file: fileNode });
    }

    // ---- records ---------------------------------------------------------

    function noticeNode(text) {
        var line = el('div', 'notice');
        line.appendChild(el('span', null, plainText(text)));
        return line;
    }

    var applyFont = P.applyFont;

    function recallText(record) {
        var info = record.msginfo || {};
        var user = record.userinfo || {};
        var own = str(user.userid) === str(chatInfo.localUserId);
        var name = str(user.username);
        if (num(info.cancelmsg, 0) === 1)
            return own ? '你撤回了一条消息' : name + '撤回了一条消息';
        return own ? '管理员删除了你的一条消息' : '管理员删除了' + name + '的一条消息';
    }

    function buildRecord(record) {
        var info = record.msginfo || {};
        var user = record.userinfo || {};
        var items = Array.isArray(record.content) ? record.content : [];
        if (num(info.cancelmsg, 0))
            return noticeNode(recallText(record));
        if (!items.length)
            return null;
        if (items.every(function (i) { return i && num(i.type, 0) === 5; }))
            return noticeNode(items.map(function (i) { return str(i.text); }).join('\n'));

        var node = el('div', 'record');
        node.dataset.msgid = str(info.msgid);
        node.dataset.msgidx = str(info.msgidx);
        if (str(user.userid) === str(chatInfo.localUserId))
            node.classList.add('own');
        var when = new Date(num(info.sendtime, 0) * 1000);
        var head = el('div', 'head');
        head.appendChild(el('span', 'name', str(user.username)));
        if (num(chatInfo.chatType, 1) === 2 && str(user.department))
            head.appendChild(el('span', 'dept', str(user.department)));
        head.appendChild(el('span', 'time', timeText(when)));
        if (str(chatInfo.keyword)) {
            var near = el('span', 'near', '查看上下文');
            near.addEventListener('click', function () { callNative('ViewNearMsgById', node.dataset.msgidx); });
            head.appendChild(near);
        }
        node.appendChild(head);
        var body = el('div', 'body');
        applyFont(body, record.font);
        fillContent(body, items);
        node.appendChild(body);
        return node;
    }

    // Records come newest first; the page shows them oldest at the top, each
    // day under its date.
    function showRecords(records) {
        var container = list();
        while (container.firstChild)
            container.removeChild(container.firstChild);
        var lastDay = '';
        records.slice().reverse().forEach(function (record) {
            if (!record || typeof record !== 'object')
                return;
            var node = buildRecord(record);
            if (!node)
                return;
            var info = record.msginfo || {};
            var day = dayText(new Date(num(info.sendtime, 0) * 1000));
            if (day !== lastDay) {
                container.appendChild(el('div', 'day', day));
                lastDay = day;
            }
            container.appendChild(node);
        });
    }

    // ---- menu --------------------------------------------------------------

    var hideMenu = P.hideMenu;
    var showMenu = P.showMenu;

    function onContextMenu(e) {
        e.preventDefault();
        var target = e.target;
        var node = target.closest ? target.closest('.record') : null;
        var entries = P.copyEntries(target, node, '.body');
        if (node && str(chatInfo.keyword))
            entries.push(['查看上下文', function () { callNative('ViewNearMsgById', node.dataset.msgidx); }]);
        showMenu(e.clientX, e.clientY, entries);
    }

    // ---- page scripts (called by native code) ------------------------------

    var parseJson = P.parseJson;

    window.insertMsgs2Mngr = function (recordsText) {
        var records = parseJson(recordsText);
        if (!Array.isArray(records))
            return;
        hideMenu();
        stopVoice();
        showRecords(records);
    };

    window.setChatInfo = function (infoText) {
        var info = parseJson(infoText);
        if (info && typeof info === 'object')
            chatInfo = info;
    };

    window.ReplacePicture = function (id, url, width, height, flag) {
        P.replacePicture(id, url, width, height, flag, setPictureSize);
    };

    window.toBottom = function (bottom) {
        var s = scroller();
        s.scrollTop = bottom ? s.scrollHeight : 0;
    };

    window.HighLightMsg = function (msgidx) {
        var wanted = str(msgidx);
        var found = null;
        list().querySelectorAll('.record').forEach(function (node) {
            var on = wanted !== '' && node.dataset.msgidx === wanted;
            node.classList.toggle('highlight', on);
            if (on)
                found = node;
        });
        if (found && found.scrollIntoView)
            found.scrollIntoView({ block: 'center' });
    };

    // ---- start -------------------------------------------------------------

    document.addEventListener('DOMContentLoaded', function () {
        P.startMenu(onContextMenu, scroller());
    });
})();
