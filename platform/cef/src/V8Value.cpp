/*
 * Builds script values tagged with a type and keeps the named properties of objects. Each factory
 * sets the tag at construction, then fills the fields that go with it. Properties form a list in
 * insertion order, searched from the front, with one entry per key.
 */
#include <cef/V8Value.h>

namespace cef {

std::shared_ptr<V8Value> V8Value::CreateInvalid() { return std::shared_ptr<V8Value>(new V8Value(Type::Invalid)); }
std::shared_ptr<V8Value> V8Value::CreateUndefined() { return std::shared_ptr<V8Value>(new V8Value(Type::Undefined)); }
std::shared_ptr<V8Value> V8Value::CreateNull() { return std::shared_ptr<V8Value>(new V8Value(Type::Null)); }
std::shared_ptr<V8Value> V8Value::CreateObject() { return std::shared_ptr<V8Value>(new V8Value(Type::Object)); }
std::shared_ptr<V8Value> V8Value::CreateArray() { return std::shared_ptr<V8Value>(new V8Value(Type::Array)); }
std::shared_ptr<V8Value> V8Value::CreateDate() { return std::shared_ptr<V8Value>(new V8Value(Type::Date)); }

std::shared_ptr<V8Value> V8Value::CreateBool(bool value)
{
    std::shared_ptr<V8Value> v(new V8Value(Type::Bool));
    v->m_bool = value;
    return v;
}

std::shared_ptr<V8Value> V8Value::CreateInt(int32_t value)
{
    std::shared_ptr<V8Value> v(new V8Value(Type::Int));
    v->m_int = value;
    // An integer is stored in both forms: 7 also gives 7.0 here, while CreateDouble leaves m_int
    // untouched.
    v->m_double = value;
    return v;
}

std::shared_ptr<V8Value> V8Value::CreateDouble(double value)
{
    std::shared_ptr<V8Value> v(new V8Value(Type::Double));
    v->m_double = value;
    return v;
}

std::shared_ptr<V8Value> V8Value::CreateString(const std::wstring& value)
{
    std::shared_ptr<V8Value> v(new V8Value(Type::String));
    v->m_string = value;
    return v;
}

std::shared_ptr<V8Value> V8Value::CreateFunction(const std::wstring& name, std::shared_ptr<V8Handler> handler)
{
    std::shared_ptr<V8Value> v(new V8Value(Type::Function));
    // The function's name shares the field that holds a string value's text.
    v->m_string = name;
    v->m_handler = std::move(handler);
    return v;
}

bool V8Value::SetValue(const std::wstring& key, std::shared_ptr<V8Value> value)
{
    // Arrays and functions are refused too; a null pointer is rejected, but a CreateNull value is
    // accepted.
    if (m_type != Type::Object || !value)
        return false;
    for (auto& property : m_properties) {
        if (property.first == key) {
            // Overwriting keeps the key's original position.
            property.second = std::move(value);
            return true;
        }
    }
    m_properties.emplace_back(key, std::move(value));
    return true;
}

std::shared_ptr<V8Value> V8Value::GetValue(const std::wstring& key) const
{
    for (const auto& property : m_properties) {
        if (property.first == key)
            return property.second;
    }
    // A missing key gives a null pointer, not an Undefined value.
    return nullptr;
}

void V8Value::ClearProperties()
{
    // Move out first: releasing a handler may run arbitrary destructors.
    auto properties = std::move(m_properties);
    // The old entries die at scope end, so a destructor that calls back finds the list already
    // empty.
    m_properties.clear();
}

} // namespace cef
