// The arguments of a page call as the binding script sends them: [tag,
// value] pairs, turned back into the values the page passed.
#include "BrowserPrivate.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

namespace cef::detail {

namespace {

// Whole numbers that fit 32 bits become ints, the rest doubles: 3 gives an int, 0.5 and 2147483648
// stay doubles.
std::shared_ptr<V8Value> DecodeNumber(double number)
{
    // The range is tested before the cast, which is undefined outside int32_t. Minus zero stays a
    // double because an int would lose its sign.
    if (std::isfinite(number) && number == std::floor(number) && number >= std::numeric_limits<int32_t>::min() &&
        number <= std::numeric_limits<int32_t>::max() && !(number == 0 && std::signbit(number)))
        return V8Value::CreateInt(static_cast<int32_t>(number));
    return V8Value::CreateDouble(number);
}

// JSON has no NaN or infinities, so they come as text; text that is no number gives 0.
double ParseDouble(const QString& text)
{
    if (text == QLatin1String("NaN"))
        return std::numeric_limits<double>::quiet_NaN();
    if (text == QLatin1String("Infinity"))
        return std::numeric_limits<double>::infinity();
    if (text == QLatin1String("-Infinity"))
        return -std::numeric_limits<double>::infinity();
    return text.toDouble();
}

// An item that is no array reads as an empty one, so its tag is empty and it ends as an invalid
// value.
std::shared_ptr<V8Value> DecodeArgument(const QJsonValue& item)
{
    const QJsonArray pair = item.toArray();
    const QString tag = pair.at(0).toString();
    const QJsonValue value = pair.at(1);
    if (tag == QLatin1String("u"))
        return V8Value::CreateUndefined();
    if (tag == QLatin1String("n"))
        return V8Value::CreateNull();
    // A value of the wrong type falls through to the invalid value at the end: tag b with 1 does
    // not become true.
    if (tag == QLatin1String("b") && value.isBool())
        return V8Value::CreateBool(value.toBool());
    if (tag == QLatin1String("s") && value.isString())
        return V8Value::CreateString(value.toString().toStdWString());
    if (tag == QLatin1String("i") && value.isDouble())
        return DecodeNumber(value.toDouble());
    if (tag == QLatin1String("d") && value.isString())
        return V8Value::CreateDouble(ParseDouble(value.toString()));
    // From here on only the kind of value arrives; the second element is not read.
    if (tag == QLatin1String("o"))
        return V8Value::CreateObject();
    if (tag == QLatin1String("a"))
        return V8Value::CreateArray();
    if (tag == QLatin1String("t"))
        return V8Value::CreateDate();
    if (tag == QLatin1String("f"))
        return V8Value::CreateFunction(std::wstring(), nullptr);
    return V8Value::CreateInvalid();
}

} // namespace

// Invalid items keep their place, so later arguments do not shift.
V8ValueList DecodeArguments(const QJsonArray& arguments)
{
    V8ValueList list;
    list.reserve(arguments.size());
    for (const QJsonValue& item : arguments)
        list.push_back(DecodeArgument(item));
    return list;
}

} // namespace cef::detail
