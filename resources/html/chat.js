// The conversation view of a chat window. Native code calls the functions
// defined at the end of this file; the page calls native code through the
// functions the client binds on the window (OnBnClickedViewMore and others).
// Every text from a message goes into the page as text, never as markup.
// What it shares with the history page comes from common.js (zelkPage).
(function () {
    'use strict';

    var P = window.zelkPage;
    var TIME_GAP_SECONDS = 300;
    // Emoji typed as text (the faces of the table come as face items): a
    // pictograph or a flag, with its variation, skin tone and joined parts.
    var EMOJI_PATTERN = new RegExp('(?:[\\u{1F1E6}-\\u{1F1FF}]{2}|[\\u{1F000}-\\u{1FAFF}]|[\\u2600-\\u27BF]\\uFE0F?|[\\u2B00-\\u2BFF]\\uFE0F?)' +
        '(?:[\\u{1F3FB}-\\u{1F3FF}]|\\uFE0F|\\u20E3|\\u200D(?:[\\u{1F000}-\\u{1FAFF}]|[\\u2600-\\u27BF])\\uFE0F?)*', 'gu');

    var chatInfo = { userId: 0, revokeTimeLimit: -1, waterText: ' ', chatType: 1 };
    var byId = Object.create(null);   // message id -> its element
    var files = Object.create(null);  // file id -> its card parts
    var lastTimeShown = null;         // send time of the newest time line
    var playingVoice = null;
    var unseen = 0;                   // messages below a reader scrolled up

    // ---- native calls ----------------------------------------------------

    var callNative = P.callNative;

    // ---- small helpers ---------------------------------------------------

    var el = P.el;
    var str = P.str;
    var num = P.num;

    function list() { return document.getElementById('messages'); }
    function scroller() { return document.getElementById('conversation'); }

    function atBottom() {
        var s = scroller();
        return s.scrollHeight - s.scrollTop - s.clientHeight < 40;
    }

    // Whether the reader follows the newest message. The page's own scroll
    // is heard of a frame later, when the content may have grown again: the
    // place it put the view at (ownTop) tells that event from a reader who
    // moved up.
    var pinned = true;
    var ownTop = null;

    function scrollToBottom() {
        var s = scroller();
        s.scrollTop = s.scrollHeight;
        pinned = true;
        ownTop = s.scrollTop;
        clearUnseen();
    }

    var localUrl = P.localUrl;
    var pad = P.pad;

    function formatTime(seconds) {
        var t = new Date(num(seconds, 0) * 1000);
        var now = new Date();
        var hm = pad(t.getHours()) + ':' + pad(t.getMinutes());
        if (t.toDateString() === now.toDateString())
            return hm;
        if (t.getFullYear() === now.getFullYear())
            return (t.getMonth() + 1) + '月' + t.getDate() + '日 ' + hm;
        return t.getFullYear() + '年' + (t.getMonth() + 1) + '月' + t.getDate() + '日 ' + hm;
    }

    function formatSize(bytes) {
        var n = num(bytes, 0);
        var units = ['B', 'KB', 'MB', 'GB'];
        var i = 0;
        while (n >= 1024 && i < units.length - 1) {
            n /= 1024;
            ++i;
        }
        return (i === 0 ? String(n) : n.toFixed(1)) + ' ' + units[i];
    }

    var plainText = P.plainText;

    // ---- content items ---------------------------------------------------

    // Plain text, its emoji drawn in the colour emoji font at text size.
    function appendPlain(parent, text) {
        var last = 0;
        EMOJI_PATTERN.lastIndex = 0;
        var match;
        while ((match = EMOJI_PATTERN.exec(text)) !== null) {
            if (match.index > last)
                parent.appendChild(document.createTextNode(text.slice(last, match.index)));
            parent.appendChild(el('span', 'emoji', match[0]));
            last = match.index + match[0].length;
        }
        if (last < text.length)
            parent.appendChild(document.createTextNode(text.slice(last)));
    }

    function appendText(parent, text) {
        P.appendText(parent, text, appendPlain, 'OnUrlViewInBrowser', P.appendTextNode);
    }

    function faceNode(number) {
        return P.faceNode(number, 'images/face/');
    }

    function pictureNode(item) {
        var img = el('img', 'picture');
        img.dataset.fileid = str(item.fileid);
        img.dataset.flag = 'true';
        var src = localUrl(item.filename);
        if (src)
            img.src = src;
        setPictureSize(img, item.width, item.height);
        img.draggable = false;
        img.addEventListener('error', function () { img.classList.add('broken'); });
        img.addEventListener('load', function () { img.classList.remove('broken'); });
        img.addEventListener('click', function () {
            if (img.dataset.flag === 'false')
                callNative('RedownloadPicture', img.dataset.fileid, img.dataset.fileid);
            else if (img.src)
                callNative('OnBnClickedImagePreview', img.getAttribute('src'));
        });
        return img;
    }

    function setPictureSize(img, width, height) {
        P.setPictureSize(img, width, height, 280);
    }

    function voiceNode(item) {
        var box = el('div', 'voice');
        var wave = el('span', 'wave');
        wave.appendChild(el('i'));
        wave.appendChild(el('i'));
        wave.appendChild(el('i'));
        box.appendChild(wave);
        box.appendChild(el('span', 'duration', Math.max(0, Math.floor(num(item.duration, 0))) + '"'));
        var path = str(item.filename);
        box.addEventListener('click', function () {
            if (playingVoice === box) {
                box.classList.remove('playing');
                playingVoice = null;
                callNative('nativeStopAduio', path);
                return;
            }
            if (playingVoice)
                playingVoice.classList.remove('playing');
            playingVoice = box;
            box.classList.add('playing');
            callNative('nativePlayAudio', path);
        });
        return box;
    }

    function fileNode(item, own, sending) {
        var id = str(item.fileid);
        var card = el('div', 'file-card');
        var name = str(item.filename);
        var dot = name.lastIndexOf('.');
        card.appendChild(el('div', 'file-icon', dot > 0 ? name.slice(dot + 1, dot + 5) : 'file'));
        var nameNode = el('div', 'file-name', name);
        nameNode.title = name;
        card.appendChild(nameNode);
        card.appendChild(el('div', 'file-size', formatSize(item.filesize)));
        var progress = el('div', 'file-progress');
        var bar = el('div');
        progress.appendChild(bar);
        progress.hidden = true;
        card.appendChild(progress);
        var state = el('div', 'file-state');
        card.appendChild(state);
        var actions = el('div', 'file-actions');
        card.appendChild(actions);
        var entry = {
            id: id, own: own, card: card, nameNode: nameNode, progress: progress, bar: bar, state: state,
            actions: actions, tips: { close: str(item.closetip), success: str(item.successtip),
                                      interrupt: str(item.interrupttip) }
        };
        files[id] = entry;
        if (sending)
            showFileRunning(entry, true);
        else
            showFileIdle(entry);
        return card;
    }

    function action(entry, text, handler) {
        var a = el('a', null, text);
        a.addEventListener('click', function (e) {
            e.preventDefault();
            handler();
        });
        entry.actions.appendChild(a);
    }

    function clearActions(entry) {
        while (entry.actions.firstChild)
            entry.actions.removeChild(entry.actions.firstChild);
    }

    function openActions(entry) {
        action(entry, '打开', function () { callNative('ViewSuccessFile', entry.id); });
        action(entry, '打开文件夹', function () { callNative('OnBnClickedFileView', entry.id); });
    }

    function downloadActions(entry) {
        action(entry, '接收', function () { callNative('OnBnClickedDownloadFile', entry.id, 'true'); });
        action(entry, '另存为', function () { callNative('OnBnClickedDownloadFile', entry.id, 'false'); });
    }

    function showFileIdle(entry) {
        clearActions(entry);
        entry.card.dataset.state = 'idle';
        entry.progress.hidden = true;
        entry.state.textContent = '';
        if (entry.own)
            openActions(entry);
        else
            downloadActions(entry);
    }

    function showFileRunning(entry, upload) {
        clearActions(entry);
        entry.card.dataset.state = upload ? 'uploading' : 'downloading';
        entry.started = true;
        entry.progress.hidden = false;
        entry.state.textContent = upload ? '正在上传…' : '正在下载…';
        action(entry, '取消', function () {
            if (upload) {
                callNative('OnBnClickedCloseUpload', entry.id);
            } else {
                callNative('OnBnClickedCloseDownload', entry.id);
                showFileStopped(entry, entry.tips.close || '已取消下载', false);
            }
        });
    }

    function showFileDone(entry) {
        clearActions(entry);
        entry.card.dataset.state = 'done';
        entry.progress.hidden = true;
        entry.state.textContent = entry.tips.success;
        openActions(entry);
    }

    function showFileStopped(entry, text, upload) {
        clearActions(entry);
        entry.card.dataset.state = upload ? 'upload-stopped' : 'download-stopped';
        entry.progress.hidden = true;
        entry.state.textContent = text;
        if (upload)
            action(entry, '继续上传', function () {
                // Going on at once; a resume that cannot start stops the card again.
                showFileRunning(entry, true);
                callNative('OnBnClickedUploadFile', entry.id);
            });
        else
            action(entry, '重新下载', function () { callNative('OnBnClickedDownloadFile', entry.id, 'true'); });
    }

    // Fills bubble with the items; answers whether the record is a notice line only.
    // sending: the record of a file the user is sending right now.
    function fillContent(bubble, items, own, sending) {
        return P.fillContent(bubble, items, {
            text: appendText,
            face: faceNode,
            picture: pictureNode,
            voice: voiceNode,
            file: function (item) { return fileNode(item, own, sending); },
            notice: appendText
        });
    }

    // ---- records ---------------------------------------------------------

    function timeLine(seconds) {
        var line = el('div', 'time-line', formatTime(seconds));
        line.dataset.time = String(seconds);
        return line;
    }

    function noticeLine(text, msgid) {
        var line = el('div', 'notice-line');
        line.appendChild(el('span', null, plainText(text)));
        if (msgid)
            line.dataset.msgid = msgid;
        return line;
    }

    function applyFont(bubble, font) {
        P.applyFont(bubble, font, true);
    }

    function stateNode(state, msgid) {
        var node = el('span', 'state');
        setState(node, state, msgid);
        return node;
    }

    function setState(node, state, msgid) {
        node.className = 'state';
        node.textContent = '';
        node.title = '';
        node.onclick = null;
        if (state === 1) {
            node.classList.add('pending');
        } else if (state === 2) {
            node.classList.add('failed');
            node.textContent = '!';
            node.title = '发送失败，点击重新发送';
            node.onclick = function () { callNative('OnBnClickedAgainSend', msgid); };
        }
    }

    var AVATAR_COLOURS = ['#5b8def', '#f0a020', '#34b37e', '#e5676b', '#8e6ce8', '#2fb3c4'];

    // The avatar picture; the name's first letter on a colour while there is none.
    function avatarNode(user) {
        var userid = str(user.userid);
        var name = str(user.username);
        var initial = el('div', 'avatar initial', name ? Array.from(name)[0] : '');
        initial.style.background = AVATAR_COLOURS[Math.abs(parseInt(userid, 10) || 0) % AVATAR_COLOURS.length];
        var img = el('img', 'avatar');
        img.alt = '';
        img.draggable = false;
        img.hidden = true;
        var box = el('div', 'avatar-box');
        box.appendChild(initial);
        box.appendChild(img);
        img.addEventListener('load', function () {
            img.hidden = false;
            initial.hidden = true;
        });
        img.addEventListener('error', function () {
            img.hidden = true;
            initial.hidden = false;
        });
        var icon = localUrl(user.icon);
        if (icon)
            img.src = icon;
        box.addEventListener('click', function () { callNative('OnBnClickedUserHead', userid); });
        return box;
    }

    function buildRecord(record) {
        var info = record.msginfo || {};
        var user = record.userinfo || {};
        var data = record.UserData || {};
        var items = Array.isArray(record.content) ? record.content : [];
        var msgid = str(info.msgid);
        var own = info.align === 'right';
        if (!items.length)
            return null;

        var bubble = el('div', 'bubble');
        applyFont(bubble, record.font);
        // A file being sent comes with no index yet.
        var sending = own && num(info.msgidx, 0) < 0;
        if (fillContent(bubble, items, own, sending)) {
            var texts = items.map(function (i) { return str(i.text); }).join('\n');
            return noticeLine(texts, msgid);
        }

        var node = el('div', 'msg ' + (own ? 'right' : 'left'));
        node.dataset.msgid = msgid;
        node.dataset.time = str(info.sendtime);
        node.dataset.userid = str(user.userid);
        node.dataset.withdraw = data.withdraw ? '1' : '';
        node.dataset.menuAt = data.msgmenu_at ? '1' : '';
        node.dataset.username = str(user.username);

        node.appendChild(avatarNode(user));

        var body = el('div', 'body');
        if (!own && (str(user.username) || str(user.department))) {
            var who = el('div', 'who', str(user.username));
            if (str(user.department))
                who.appendChild(el('span', 'dept', str(user.department)));
            body.appendChild(who);
        }
        var row = el('div', 'row');
        row.appendChild(bubble);
        // Only the user's own messages are ever on their way.
        row.appendChild(stateNode(own ? num(info.status, 0) : 0, msgid));
        body.appendChild(row);
        var receipt = el('div', 'receipt', info.needreport ? str(info.reporttitle) : '');
        receipt.addEventListener('click', function () { callNative('onclickreport', node.dataset.msgid); });
        body.appendChild(receipt);
        node.appendChild(body);
        return node;
    }

    function needsTime(seconds, previous, forced) {
        if (forced)
            return true;
        if (previous === null || previous === undefined)
            return true;
        return Math.abs(num(seconds, 0) - num(previous, 0)) >= TIME_GAP_SECONDS;
    }

    function insertRecords(records, fromHistory) {
        var container = list();
        var stick = atBottom();
        var fragment = document.createDocumentFragment();
        var firstBefore = container.firstChild;
        var previousTime = fromHistory ? null : lastTimeShown;
        var oldHeight = scroller().scrollHeight;
        var oldTop = scroller().scrollTop;

        var added = 0;
        records.forEach(function (record) {
            if (!record || typeof record !== 'object')
                return;
            var node = buildRecord(record);
            if (!node)
                return;
            var info = record.msginfo || {};
            var msgid = str(info.msgid);
            var seconds = str(info.sendtime);
            var data = record.UserData || {};
            if (needsTime(seconds, previousTime, data.showtime)) {
                fragment.appendChild(timeLine(seconds));
                previousTime = seconds;
            }
            // A message shown again in place of itself is nothing new.
            if (msgid && byId[msgid] && byId[msgid].parentNode)
                byId[msgid].parentNode.removeChild(byId[msgid]);
            else
                added += 1;
            fragment.appendChild(node);
            if (msgid)
                byId[msgid] = node;
        });

        if (fromHistory) {
            container.insertBefore(fragment, firstBefore);
            // Older messages go above without moving what the user reads.
            scroller().scrollTop = oldTop + (scroller().scrollHeight - oldHeight);
        } else {
            container.appendChild(fragment);
            lastTimeShown = previousTime;
            if (stick || records.some(function (r) { return r && r.msginfo && r.msginfo.align === 'right'; }))
                scrollToBottom();
            else
                noteUnseen(added);
        }
    }

    // ---- the new-message hint --------------------------------------------

    // Messages that arrived while the reader was scrolled up: the hint at
    // the bottom counts them (unseen) until he is back at the newest.
    function noteUnseen(count) {
        if (count <= 0)
            return;
        unseen += count;
        var hint = document.getElementById('newMsgHint');
        hint.textContent = '↓ ' + unseen + '条新消息';
        hint.hidden = false;
    }

    function clearUnseen() {
        unseen = 0;
        var hint = document.getElementById('newMsgHint');
        if (hint)
            hint.hidden = true;
    }

    // ---- watermark and menu ----------------------------------------------

    function drawWatermark(text) {
        var mark = document.getElementById('watermark');
        while (mark.firstChild)
            mark.removeChild(mark.firstChild);
        text = str(text).trim();
        if (!text)
            return;
        for (var i = 0; i < 120; ++i)
            mark.appendChild(el('span', null, text));
    }

    var hideMenu = P.hideMenu;

    function canRevoke(node) {
        if (!node.dataset.withdraw)
            return false;
        var own = node.classList.contains('right');
        if (!own)
            return !!chatInfo.canAdminRovkeMsg;
        var limit = num(chatInfo.revokeTimeLimit, -1);
        if (limit < 0)
            return false;
        return Date.now() / 1000 - num(node.dataset.time, 0) <= limit;
    }

    var showMenu = P.showMenu;

    function onContextMenu(e) {
        e.preventDefault();
        var target = e.target;
        var node = target.closest ? target.closest('.msg') : null;
        var entries = P.copyEntries(target, node, '.bubble');
        if (node) {
            var msgid = node.dataset.msgid;
            var failed = node.querySelector('.state.failed');
            if (failed)
                entries.push(['删除', function () { callNative('RemoveSendFailureMsg', msgid); }]);
            else if (canRevoke(node))
                entries.push(['撤回', function () { callNative('RevokeMsgById', msgid); }]);
            if (node.dataset.menuAt && node.classList.contains('left'))
                entries.push(['@' + node.dataset.username, function () {
                    callNative('AtContacter', node.dataset.userid, node.dataset.username);
                }]);
        }
        showMenu(e.clientX, e.clientY, entries);
    }

    // ---- page scripts (called by native code) ----------------------------

    var parseJson = P.parseJson;

    window.InsertMsgs = function (recordsText, isFromHis) {
        var records = parseJson(recordsText);
        if (!Array.isArray(records))
            return;
        insertRecords(records, !!isFromHis);
    };

    window.setChatInfo = function (infoText) {
        var info = parseJson(infoText);
        if (!info || typeof info !== 'object')
            return;
        chatInfo = info;
        drawWatermark(info.waterText);
    };

    window.setMsgSatus = function (msgid, state) {
        var node = byId[str(msgid)];
        var stateNodeOf = node && node.querySelector ? node.querySelector('.state') : null;
        if (stateNodeOf)
            setState(stateNodeOf, num(state, 0), str(msgid));
    };

    window.ViewMore = function (text, more) {
        var box = document.getElementById('viewMore');
        while (box.firstChild)
            box.removeChild(box.firstChild);
        if (num(more, 0)) {
            var link = el('a', null, str(text));
            link.addEventListener('click', function (e) {
                e.preventDefault();
                callNative('OnBnClickedViewMore');
            });
            box.appendChild(link);
        } else {
            box.textContent = '没有更多消息了';
        }
        box.hidden = false;
    };

    window.WaitLoadMsg = function (waiting) {
        document.getElementById('loading').hidden = !num(waiting, 0);
    };

    window.ReplacePicture = function (id, url, width, height, flag) {
        P.replacePicture(id, url, width, height, flag, setPictureSize);
    };

    window.Clear = function () {
        var container = list();
        while (container.firstChild)
            container.removeChild(container.firstChild);
        byId = Object.create(null);
        files = Object.create(null);
        lastTimeShown = null;
        playingVoice = null;
        document.getElementById('viewMore').hidden = true;
        clearUnseen();
    };

    window.toggleAudio = function () {
        if (playingVoice)
            playingVoice.classList.remove('playing');
        playingVoice = null;
    };

    // The file manager's "continue": as the card's own button.
    window.startUpload = function (fileid) {
        var entry = files[str(fileid)];
        if (!entry)
            return;
        showFileRunning(entry, true);
        callNative('OnBnClickedUploadFile', entry.id);
    };

    window.startDownload = function (fileid) {
        var entry = files[str(fileid)];
        if (entry)
            showFileRunning(entry, false);
    };

    // done: the window cancelled it already; otherwise (the file manager's
    // button) the page cancels it as its own button does.
    window.cancelUpload = function (fileid, done) {
        var entry = files[str(fileid)];
        if (!entry)
            return;
        // The message is gone with its upload: nothing is left to do.
        clearActions(entry);
        entry.card.dataset.state = 'upload-cancelled';
        entry.progress.hidden = true;
        entry.state.textContent = entry.tips.close || '已取消上传';
        if (!num(done, 0))
            callNative('OnBnClickedCloseUpload', entry.id);
    };

    // A file offered for download: a card that never started shows its
    // download buttons, one that was stopped says so.
    window.cancelDownload = function (fileid, done) {
        var entry = files[str(fileid)];
        if (!entry)
            return;
        if (entry.started)
            showFileStopped(entry, entry.tips.close || '已取消下载', false);
        else
            showFileIdle(entry);
        if (!num(done, 0))
            callNative('OnBnClickedCloseDownload', entry.id);
    };

    window.SetFilePos = function (fileid, speed, percent) {
        var entry = files[str(fileid)];
        if (!entry)
            return;
        var p = Math.max(0, Math.min(100, Math.floor(num(percent, 0))));
        entry.progress.hidden = false;
        entry.bar.style.width = p + '%';
        entry.state.textContent = p + '%  ' + formatSize(Math.max(0, num(speed, 0))) + '/s';
    };

    window.FileInterrupt = function (fileid, upload) {
        var entry = files[str(fileid)];
        if (!entry)
            return;
        var up = num(upload, entry.own ? 1 : 0) !== 0;
        showFileStopped(entry, up || !entry.own ? entry.tips.interrupt : '下载中断，请重新下载!', up);
    };

    window.FileComplete = function (fileid) {
        var entry = files[str(fileid)];
        if (entry)
            showFileDone(entry);
    };

    window.setFileInvalid = function (fileid) {
        var entry = files[str(fileid)];
        if (!entry)
            return;
        clearActions(entry);
        entry.card.dataset.state = 'invalid';
        entry.progress.hidden = true;
        entry.card.classList.add('invalid');
        entry.state.textContent = '文件已失效';
    };

    window.changeFileNameAfterSave = function (fileid, path) {
        var entry = files[str(fileid)];
        if (!entry)
            return;
        var name = str(path).split(/[\\/]/).pop();
        if (name) {
            entry.nameNode.textContent = name;
            entry.nameNode.title = str(path);
        }
    };

    window.updateAvatar = function (userid, url) {
        var src = localUrl(url);
        if (!src)
            return;
        list().querySelectorAll('.msg').forEach(function (node) {
            if (node.dataset.userid === str(userid)) {
                var avatar = node.querySelector('img.avatar');
                if (avatar)
                    avatar.src = src;
            }
        });
    };

    window.RemoveMsgById = function (msgid, notice) {
        var node = byId[str(msgid)];
        if (!node || !node.parentNode)
            return;
        var line = noticeLine(notice, str(msgid));
        node.parentNode.replaceChild(line, node);
        byId[str(msgid)] = line;
    };

    window.ShowTopNotice = function (noticeText) {
        var notice = parseJson(noticeText);
        if (!notice || typeof notice !== 'object')
            return;
        var bar = document.getElementById('atNotice');
        document.getElementById('atNoticeText').textContent = plainText(notice.text).replace(/\n/g, ' ');
        bar.dataset.target = str(notice.targetMsgId);
        bar.hidden = false;
        document.body.classList.add('with-notice');
    };

    window.replaceMsgsTime = function (oldId, newId, time) {
        var node = byId[str(oldId)];
        if (!node)
            return;
        delete byId[str(oldId)];
        node.dataset.msgid = str(newId);
        node.dataset.time = str(time);
        byId[str(newId)] = node;
    };

    window.setreporttitle = function (msgid, title) {
        var node = byId[str(msgid)];
        var receipt = node && node.querySelector ? node.querySelector('.receipt') : null;
        if (receipt)
            receipt.textContent = str(title);
    };

    window.deScroll2Bottom = function () {
        scrollToBottom();
    };

    // ---- start -----------------------------------------------------------

    document.addEventListener('DOMContentLoaded', function () {
        P.startMenu(onContextMenu, scroller());
        // A view that shrinks (the window's font bar, a smaller window)
        // keeps showing the newest message when it showed it before.
        scroller().addEventListener('scroll', function () {
            if (scroller().scrollTop === ownTop)
                return;
            ownTop = null;
            pinned = atBottom();
            if (pinned)
                clearUnseen();
        });
        document.getElementById('newMsgHint').addEventListener('click', scrollToBottom);
        window.addEventListener('resize', function () {
            if (pinned)
                scrollToBottom();
        });
        // Content that grows below the view (a card's new buttons, a picture
        // or an avatar that loads, a font that arrives) keeps the newest in
        // view for a reader who was at the bottom.
        if (window.ResizeObserver) {
            new ResizeObserver(function () {
                if (pinned && !atBottom())
                    scrollToBottom();
            }).observe(list());
        }
        var bar = document.getElementById('atNotice');
        bar.addEventListener('click', function (e) {
            bar.hidden = true;
            document.body.classList.remove('with-notice');
            if (e.target.id === 'atNoticeClose')
                return;
            var node = byId[bar.dataset.target || ''];
            if (node && node.scrollIntoView) {
                node.scrollIntoView({ block: 'center' });
                node.classList.add('flash');
                setTimeout(function () { node.classList.remove('flash'); }, 2600);
            }
        });
    });
})();
