// What the chat page and the history page have in common: calls into native
// code, the small helpers, text with its links, faces, link cards, the copied
// form of a message and the context menu. Loaded after faces.js (the face
// table, written by the build) and before the page's own script, which takes
// what it needs from window.zelkPage.
// Every text from a message goes into the page as text, never as markup.
(function () {
    'use strict';

    // Code points of faces 1 to 100, shown as text when a face picture is missing.
    var FACE_CODES = Array.isArray(window.zelkFaceCodes) ? window.zelkFaceCodes : [];
    var URL_PATTERN = /(https?:\/\/[^\s<>"'\u3000-\u303f\uff01-\uff5e]+|www\.[^\s<>"'\u3000-\u303f\uff01-\uff5e]+)/gi;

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

    // Only local pictures and files are shown; anything else stays out.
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

    // Line ends of every kind become line feeds; pre-wrap shows them.
    function plainText(text) {
        return str(text).replace(/\r\n?|\u2028|\u2029/g, '\n');
    }

    function parseJson(text) {
        try {
            return JSON.parse(str(text));
        } catch (e) {
            callNative('OnPrintLog', 'page: bad JSON of length ' + str(text).length);
            return null;
        }
    }

    function escapeHtml(text) {
        return str(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
            .replace(/"/g, '&quot;').replace(/'/g, '&#39;').replace(/\n/g, '<br>');
    }

    // ---- content items ---------------------------------------------------

    function appendTextNode(parent, text) {
        parent.appendChild(document.createTextNode(text));
    }

    // Text with its web addresses as links. appendPiece(parent, text) appends
    // the text between them, appendLinkText (appendPiece when left out) a
    // link's own text; a click on a link hands its address to openName.
    function appendText(parent, text, appendPiece, openName, appendLinkText) {
        appendLinkText = appendLinkText || appendPiece;
        text = plainText(text);
        var last = 0;
        URL_PATTERN.lastIndex = 0;
        var match;
        while ((match = URL_PATTERN.exec(text)) !== null) {
            if (match.index > last)
                appendPiece(parent, text.slice(last, match.index));
            var link = el('a');
            appendLinkText(link, match[0]);
            link.addEventListener('click', function (url) {
                return function (e) {
                    e.preventDefault();
                    if (url)
                        callNative(openName, url);
                };
            }(webUrl(match[0])));
            parent.appendChild(link);
            last = match.index + match[0].length;
        }
        if (last < text.length)
            appendPiece(parent, text.slice(last));
    }

    // Face number's picture under folder; its emoji as text when the picture
    // is missing; null for a number outside the table.
    function faceNode(number, folder) {
        number = Math.floor(num(number, 0));
        if (number < 1 || number > FACE_CODES.length)
            return null;
        var img = el('img', 'face');
        img.alt = String.fromCodePoint(FACE_CODES[number - 1]);
        img.src = folder + number + '.png';
        img.draggable = false;
        img.addEventListener('error', function () {
            img.replaceWith(el('span', 'face-text', img.alt));
        });
        return img;
    }

    // The picture's size; scaled down to fit limit pixels when one is given.
    function setPictureSize(img, width, height, limit) {
        var w = Math.max(0, num(width, 0));
        var h = Math.max(0, num(height, 0));
        if (w > 0 && h > 0) {
            if (limit) {
                var scale = Math.min(1, limit / w, limit / h);
                w = Math.round(w * scale);
                h = Math.round(h * scale);
            }
            img.style.width = w + 'px';
            img.style.height = h + 'px';
        }
    }

    // Native code's new state of the pictures of file id: its local file
    // (when it is one), its size as setSize(img, width, height) lays it out,
    // and whether it arrived (flag; a picture that did not shows as failed).
    function replacePicture(id, url, width, height, flag, setSize) {
        var src = localUrl(url);
        document.querySelectorAll('img.picture').forEach(function (img) {
            if (img.dataset.fileid !== str(id))
                return;
            if (src)
                img.src = src;
            setSize(img, width, height);
            img.dataset.flag = flag ? 'true' : 'false';
            img.classList.toggle('failed', !flag);
        });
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

    // Fills parent with a message's content items. draw holds what each page
    // draws its own way: text(parent, text), face(number), picture(item),
    // voice(item), file(item), and notice(parent, text) for a page that shows
    // notice items inside a message. Answers whether every item is a notice
    // (and there is one at least).
    function fillContent(parent, items, draw) {
        var onlyNotice = items.length > 0;
        items.forEach(function (item) {
            if (!item || typeof item !== 'object')
                return;
            var type = num(item.type, 0);
            if (type !== 5)
                onlyNotice = false;
            var node = null;
            switch (type) {
            case 0:
                draw.text(parent, item.text);
                break;
            case 1:
                node = draw.face(item.face);
                break;
            case 2:
                node = draw.picture(item);
                break;
            case 3:
                node = draw.voice(item);
                break;
            case 4:
                node = draw.file(item);
                break;
            case 5:
                if (draw.notice)
                    draw.notice(parent, item.text);
                break;
            case 6:
                node = el('span', 'at', str(item.userName));
                break;
            case 7:
                node = linkNode(item);
                break;
            default:
                break;
            }
            if (node)
                parent.appendChild(node);
        });
        return onlyNotice;
    }

    // The client's colours are Windows colour numbers: red in the low byte.
    function colorOf(value) {
        var c = parseInt(str(value), 10);
        if (!isFinite(c) || c < 0)
            return '';
        return 'rgb(' + (c & 255) + ',' + ((c >> 8) & 255) + ',' + ((c >> 16) & 255) + ')';
    }

    // A message's font: colour (black is the page's own), weight, slant and
    // underline; its size too when withSize.
    function applyFont(node, font, withSize) {
        if (!font || typeof font !== 'object')
            return;
        var color = colorOf(font.color);
        if (color && color !== 'rgb(0,0,0)')
            node.style.color = color;
        var size = num(font.size, 0);
        if (withSize && size >= 8 && size <= 36)
            node.style.fontSize = size + 'px';
        if (num(font.bold, 0))
            node.style.fontWeight = 'bold';
        if (num(font.italic, 0))
            node.style.fontStyle = 'italic';
        if (num(font.underline, 0))
            node.style.textDecoration = 'underline';
    }

    // ---- copy and menu ---------------------------------------------------

    // The copied form of a message: text escaped as HTML, pictures as image tags.
    function contentHtml(body) {
        var out = '';
        body.childNodes.forEach(function (n) {
            if (n.nodeType === Node.TEXT_NODE || n.tagName === 'A' || n.tagName === 'SPAN' || n.tagName === 'MARK')
                out += escapeHtml(n.textContent);
            else if (n.tagName === 'IMG')
                out += '<img src="' + escapeHtml(n.getAttribute('src') || '') + '">';
        });
        return out;
    }

    function selectionText() {
        var sel = window.getSelection ? window.getSelection() : null;
        return sel ? sel.toString() : '';
    }

    // The copy entries of a context menu on target: a picture's copy and
    // save, the selection, or else the whole message node (its body found
    // by bodySelector).
    function copyEntries(target, node, bodySelector) {
        var entries = [];
        var picture = target.tagName === 'IMG' && target.classList.contains('picture') ? target : null;
        var selected = selectionText();
        if (picture && picture.getAttribute('src')) {
            entries.push(['复制', function () { callNative('setClipboard', 'image', picture.getAttribute('src')); }]);
            entries.push(['另存为', function () { callNative('imageSaveAs', picture.getAttribute('src')); }]);
        } else if (selected) {
            entries.push(['复制', function () { callNative('setClipboard', 'text/html', escapeHtml(selected)); }]);
        } else if (node) {
            var body = node.querySelector(bodySelector);
            entries.push(['复制', function () { callNative('setClipboard', 'text/html', contentHtml(body)); }]);
        }
        return entries;
    }

    function hideMenu() {
        document.getElementById('menu').hidden = true;
    }

    // entries: [text, action] pairs; the menu stays inside the window.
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

    // Once the document is there: onContextMenu handles right clicks, a click
    // elsewhere or a scroll of scroller closes the menu.
    function startMenu(onContextMenu, scroller) {
        document.addEventListener('contextmenu', onContextMenu);
        document.addEventListener('click', function (e) {
            if (!e.target.closest || !e.target.closest('#menu'))
                hideMenu();
        });
        scroller.addEventListener('scroll', hideMenu);
    }

    window.zelkPage = Object.freeze({
        callNative: callNative,
        el: el,
        str: str,
        num: num,
        localUrl: localUrl,
        pad: pad,
        plainText: plainText,
        parseJson: parseJson,
        appendTextNode: appendTextNode,
        appendText: appendText,
        faceNode: faceNode,
        setPictureSize: setPictureSize,
        replacePicture: replacePicture,
        fillContent: fillContent,
        applyFont: applyFont,
        copyEntries: copyEntries,
        hideMenu: hideMenu,
        showMenu: showMenu,
        startMenu: startMenu
    });
})();
