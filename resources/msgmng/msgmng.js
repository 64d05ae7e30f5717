// The message history page of the history window: one page of a session's
// messages at a time. Native code calls the functions defined at the end of
// this file (insertMsgs2Mngr and the others); the page calls native code
// through the functions the window binds on it (ViewNearMsgById and others).
// Every text from a message goes into the page as text, never as markup.
(function () {
    'use strict';

    var FACE_CODES = [
        0x1F60A, 0x1F60B, 0x1F60C, 0x1F60D, 0x1F60F, 0x1F61A, 0x1F61C, 0x1F61D, 0x1F603, 0x1F604,
        0x1F605, 0x1F609, 0x1F606, 0x1F618, 0x1F601, 0x1F602, 0x1F612, 0x1F613, 0x1F614, 0x1F61E,
        0x1F62A, 0x1F62B, 0x1F616, 0x1F620, 0x1F623, 0x1F624, 0x1F625, 0x1F628, 0x1F630, 0x1F631,
        0x263A, 0x1F637, 0x1F62D, 0x1F629, 0x1F632, 0x1F633, 0x1F635, 0x1F621, 0x1F47F, 0x1F466,
        0x1F467, 0x1F468, 0x1F469, 0x1F44A, 0x1F64F, 0x1F44C, 0x1F44D, 0x1F44F, 0x1F35A, 0x1F35D,
        0x1F35C, 0x1F354, 0x1F35E, 0x1F35F, 0x1F37B, 0x1F363, 0x1F367, 0x1F382, 0x1F34C, 0x1F34D,
        0x1F36D, 0x1F347, 0x1F339, 0x1F384, 0x1F33C, 0x1F340, 0x1F344, 0x1F49D, 0x1F380, 0x1F388,
        0x1F389, 0x1F451, 0x1F525, 0x1F319, 0x1F4A8, 0x26C4, 0x26FA, 0x2600, 0x2601, 0x2614,
        0x1F3C6, 0x1F4BB, 0x1F4F1, 0x1F4F7, 0x1F68C, 0x1F684, 0x1F697, 0x2708, 0x1F3A4, 0x1F3AE,
        0x1F3B5, 0x1F3B9, 0x1F3BB, 0x1F3B3, 0x1F3BE, 0x1F3C0, 0x26BD, 0x1F3CA, 0x1F3E5, 0x1F3E6
    ];
    var URL_PATTERN = /(https?:\/\/[^\s<>"'\u3000-\u303f\uff01-\uff5e]+|www\.[^\s<>"'\u3000-\u303f\uff01-\uff5e]+)/gi;

    var chatInfo = { localUserId: 0, keyword: '', chatType: 1 };

    // ---- native calls ----------------------------------------------------

    function callNative(name) {
        var fn = window[name];
        if (typeof fn !== 'function')
            return;
        try {
            fn.apply(window, Array.prototype.slice.call(arguments, 1));
        } catch (e) {
            // The bridge never throws; a page without it just does nothing.
        }
    }

    // ---- small helpers ---------------------------------------------------

    function el(tag, className, text) {
        var node = document.createElement(tag);
        if (className)
            node.className = className;
        if (text !== undefined && text !== null)
            node.textContent = String(text);
        return node;
    }

    function str(value) {
        return typeof value === 'string' ? value : (value === undefined || value === null ? '' : String(value));
    }

    function num(value, fallback) {
        var n = Number(value);
        return isFinite(n) ? n : fallback;
    }

    function scroller() { return document.getElementById('history'); }
    function list() { return document.getElementById('records'); }

    // Only local pictures are shown; anything else stays out.
    function localUrl(url) {
        url = str(url);
        return /^file:\/\//i.test(url) ? url : '';
    }

    function webUrl(url) {
        url = str(url).trim();
        if (/^www\./i.test(url))
            return 'http://' + url;
        return /^https?:\/\//i.test(url) ? url : '';
    }

    function pad(n) { return n < 10 ? '0' + n : String(n); }

    function dayText(date) {
        return date.getFullYear() + '-' + pad(date.getMonth() + 1) + '-' + pad(date.getDate());
    }

    function timeText(date) {
        return pad(date.getHours()) + ':' + pad(date.getMinutes()) + ':' + pad(date.getSeconds());
    }

    function plainText(text) {
        return str(text).replace(/\r\n?|\u2028|\u2029/g, '\n');
    }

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
        text = plainText(text);
        var last = 0;
        URL_PATTERN.lastIndex = 0;
        var match;
        while ((match = URL_PATTERN.exec(text)) !== null) {
            if (match.index > last)
                appendMarked(parent, text.slice(last, match.index));
            var link = el('a');
            appendMarked(link, match[0]);
            link.addEventListener('click', function (url) {
                return function (e) {
                    e.preventDefault();
                    if (url)
                        callNative('OpenCardMsgLink', url);
                };
            }(webUrl(match[0])));
            parent.appendChild(link);
            last = match.index + match[0].length;
        }
        if (last < text.length)
            appendMarked(parent, text.slice(last));
    }

    // ---- content items ---------------------------------------------------

    function faceNode(number) {
        number = Math.floor(num(number, 0));
        if (number < 1 || number > FACE_CODES.length)
            return null;
        var img = el('img', 'face');
        img.alt = String.fromCodePoint(FACE_CODES[number - 1]);
        img.src = '../html/images/face/' + number + '.png';
        img.draggable = false;
        img.addEventListener('error', function () {
            img.replaceWith(el('span', 'face-text', img.alt));
        });
        return img;
    }

    function setPictureSize(img, width, height) {
        var w = Math.max(0, num(width, 0));
        var h = Math.max(0, num(height, 0));
        if (w > 0 && h > 0) {
            img.style.width = w + 'px';
            img.style.height = h + 'px';
        }
    }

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

    function linkNode(item) {
        var card = el('div', 'link-card');
        card.appendChild(el('div', 'link-title', str(item.title)));
        card.appendChild(el('div', 'link-summary', str(item.summary)));
        var pic = localUrl(item.picUrl);
        if (pic) {
            var img = el('img');
            img.alt = '';
            img.addEventListener('error', function () { img.remove(); });
            img.src = pic;
            card.appendChild(img);
        }
        var url = webUrl(item.linkUrl);
        card.addEventListener('click', function () {
            if (url)
                callNative('OpenCardMsgLink', url);
        });
        return card;
    }

    function fillContent(body, items) {
        items.forEach(function (item) {
            if (!item || typeof item !== 'object')
                return;
            switch (num(item.type, 0)) {
            case 0:
                appendText(body, item.text);
                break;
            case 1: {
                var face = faceNode(item.face);
                if (face)
                    body.appendChild(face);
                break;
            }
            case 2:
                body.appendChild(pictureNode(item));
                break;
            case 3:
                body.appendChild(voiceNode(item));
                break;
            case 4:
                body.appendChild(fileNode(item));
                break;
            case 6:
                body.appendChild(el('span', 'at', str(item.userName)));
                break;
            case 7:
                body.appendChild(linkNode(item));
                break;
            default:
                break;
            }
        });
    }

    // ---- records ---------------------------------------------------------

    function noticeNode(text) {
        var line = el('div', 'notice');
        line.appendChild(el('span', null, plainText(text)));
        return line;
    }

    function applyFont(body, font) {
        if (!font || typeof font !== 'object')
            return;
        // The client's colours are Windows colour numbers: red in the low byte.
        var c = parseInt(str(font.color), 10);
        if (isFinite(c) && c > 0)
            body.style.color = 'rgb(' + (c & 255) + ',' + ((c >> 8) & 255) + ',' + ((c >> 16) & 255) + ')';
        if (num(font.bold, 0))
            body.style.fontWeight = 'bold';
        if (num(font.italic, 0))
            body.style.fontStyle = 'italic';
        if (num(font.underline, 0))
            body.style.textDecoration = 'underline';
    }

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

    function hideMenu() {
        document.getElementById('menu').hidden = true;
    }

    function escapeHtml(text) {
        return str(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
            .replace(/"/g, '&quot;').replace(/'/g, '&#39;').replace(/\n/g, '<br>');
    }

    // The copied form of a message: text escaped as HTML, pictures as image tags.
    function bodyHtml(body) {
        var out = '';
        body.childNodes.forEach(function (n) {
            if (n.nodeType === Node.TEXT_NODE || n.tagName === 'A' || n.tagName === 'SPAN' || n.tagName === 'MARK')
                out += escapeHtml(n.textContent);
            else if (n.tagName === 'IMG')
                out += '<img src="' + escapeHtml(n.getAttribute('src') || '') + '">';
        });
        return out;
    }

    function showMenu(x, y, entries) {
        var menu = document.getElementById('menu');
        while (menu.firstChild)
            menu.removeChild(menu.firstChild);
        entries.forEach(function (entry) {
            var item = el('div', null, entry[0]);
            item.addEventListener('click', function () {
                hideMenu();
                entry[1]();
            });
            menu.appendChild(item);
        });
        if (!entries.length)
            return;
        menu.hidden = false;
        menu.style.left = Math.max(0, Math.min(x, window.innerWidth - menu.offsetWidth - 4)) + 'px';
        menu.style.top = Math.max(0, Math.min(y, window.innerHeight - menu.offsetHeight - 4)) + 'px';
    }

    function onContextMenu(e) {
        e.preventDefault();
        var target = e.target;
        var node = target.closest ? target.closest('.record') : null;
        var picture = target.tagName === 'IMG' && target.classList.contains('picture') ? target : null;
        var selected = window.getSelection ? window.getSelection().toString() : '';
        var entries = [];
        if (picture && picture.getAttribute('src')) {
            entries.push(['复制', function () { callNative('setClipboard', 'image', picture.getAttribute('src')); }]);
            entries.push(['另存为', function () { callNative('imageSaveAs', picture.getAttribute('src')); }]);
        } else if (selected) {
            entries.push(['复制', function () { callNative('setClipboard', 'text/html', escapeHtml(selected)); }]);
        } else if (node) {
            var body = node.querySelector('.body');
            entries.push(['复制', function () { callNative('setClipboard', 'text/html', bodyHtml(body)); }]);
        }
        if (node && str(chatInfo.keyword))
            entries.push(['查看上下文', function () { callNative('ViewNearMsgById', node.dataset.msgidx); }]);
        showMenu(e.clientX, e.clientY, entries);
    }

    // ---- page scripts (called by native code) ------------------------------

    function parseJson(text) {
        try {
            return JSON.parse(str(text));
        } catch (e) {
            return null;
        }
    }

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
        var src = localUrl(url);
        document.querySelectorAll('img.picture').forEach(function (img) {
            if (img.dataset.fileid !== str(id))
                return;
            if (src)
                img.src = src;
            setPictureSize(img, width, height);
            img.classList.toggle('failed', !flag);
        });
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
        document.addEventListener('contextmenu', onContextMenu);
        document.addEventListener('click', function (e) {
            if (!e.target.closest || !e.target.closest('#menu'))
                hideMenu();
        });
        scroller().addEventListener('scroll', hideMenu);
    });
})();
