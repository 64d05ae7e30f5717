#include "BindingScript.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <glog/logging.h>

namespace cef::detail {

namespace {

// Arguments travel as [tag, value] pairs: the channel's JSON would turn
// undefined into null and integers into doubles, and the dispatcher needs to
// tell them apart. -0 is no 32-bit integer to V8 and stays a double here too.
const char kForwarder[] = R"JS(
var reply;
try {
    reply = JSON.parse(window.prompt.call(window, PROMPT_KEY));
} catch (e) {
    return;
}
if (!reply || typeof reply.token !== 'string' || !Array.isArray(reply.props))
    return;
var nativeObject = null;
var waiting = [];
function encode(v) {
    if (v === undefined) return ['u'];
    if (v === null) return ['n'];
    switch (typeof v) {
    case 'string': return ['s', v];
    case 'boolean': return ['b', v];
    case 'number':
        if ((v | 0) === v && !(v === 0 && 1 / v < 0)) return ['i', v];
        return ['d', String(v)];
    case 'function': return ['f'];
    case 'object':
        if (Array.isArray(v)) return ['a'];
        if (v instanceof Date) return ['t'];
        return ['o'];
    default: return ['o'];
    }
}
function forward(name, args) {
    var encoded = [];
    for (var i = 0; i < args.length; ++i)
        encoded.push(encode(args[i]));
    if (nativeObject)
        nativeObject.pageCall(reply.token, name, encoded);
    else
        waiting.push([name, encoded]);
}
reply.props.forEach(function (p) {
    var name = p[0];
    if (p[1] === 'global')
        window[name] = window;
    else if (p[1] === 'function')
        window[name] = function () { forward(name, arguments); };
});
if (reply.noDragStart)
    window.addEventListener('dragstart', function (e) { e.preventDefault(); }, true);
if (typeof qt === 'undefined' || !qt.webChannelTransport)
    return;
new QWebChannel(qt.webChannelTransport, function (channel) {
    nativeObject = channel.objects[CHANNEL_OBJECT];
    var calls = waiting;
    waiting = [];
    calls.forEach(function (c) { nativeObject.pageCall(reply.token, c[0], c[1]); });
});
)JS";

QString JsString(const QString& text)
{
    // A one-element array keeps QJsonDocument happy; strip the brackets.
    QJsonDocument doc(QJsonArray{text});
    QString json = QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
    return json.mid(1, json.size() - 2);
}

} // namespace

QString BuildBindingScript(const QString& promptKey)
{
    QFile channelFile(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString channelSource;
    if (channelFile.open(QIODevice::ReadOnly))
        channelSource = QString::fromUtf8(channelFile.readAll());
    else
        LOG(ERROR) << "[BuildBindingScript]==>qwebchannel.js not found; pages cannot call native code";

    QString forwarder = QString::fromLatin1(kForwarder);
    forwarder.replace(QStringLiteral("PROMPT_KEY"), JsString(promptKey));
    forwarder.replace(QStringLiteral("CHANNEL_OBJECT"), JsString(QString::fromLatin1(kChannelObjectName)));
    // Everything inside one function: the channel library and our state stay
    // out of the page's global scope.
    return QStringLiteral("(function () {\n") + channelSource + QStringLiteral("\n") + forwarder +
           QStringLiteral("\n})();\n");
}

} // namespace cef::detail
