#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cef {

class V8Value;
using V8ValueList = std::vector<std::shared_ptr<V8Value>>;

// Native side of a function bound on a page object. Page calls are delivered
// on the user-interface thread; a page never receives a result from native
// code, every bound function returns undefined to its caller at once.
class V8Handler {
public:
    virtual ~V8Handler() = default;
    virtual bool Execute(const std::wstring& name, const V8ValueList& arguments) = 0;
};

// A value of page script as native code sees it: the arguments of a page call,
// a page's global object and the functions bound on it. Values are used on the
// user-interface thread only.
class V8Value {
public:
    enum class Type { Invalid, Undefined, Null, Bool, Int, Double, String, Object, Array, Function, Date };

    static std::shared_ptr<V8Value> CreateInvalid();
    static std::shared_ptr<V8Value> CreateUndefined();
    static std::shared_ptr<V8Value> CreateNull();
    static std::shared_ptr<V8Value> CreateBool(bool value);
    static std::shared_ptr<V8Value> CreateInt(int32_t value);
    static std::shared_ptr<V8Value> CreateDouble(double value);
    static std::shared_ptr<V8Value> CreateString(const std::wstring& value);
    static std::shared_ptr<V8Value> CreateObject();
    static std::shared_ptr<V8Value> CreateArray();
    static std::shared_ptr<V8Value> CreateDate();
    static std::shared_ptr<V8Value> CreateFunction(const std::wstring& name, std::shared_ptr<V8Handler> handler);

    Type GetType() const { return m_type; }
    bool IsValid() const { return m_type != Type::Invalid; }
    bool IsUndefined() const { return m_type == Type::Undefined; }
    bool IsNull() const { return m_type == Type::Null; }
    bool IsBool() const { return m_type == Type::Bool; }
    // An exact 32-bit integer; such numbers are not reported as doubles.
    bool IsInt() const { return m_type == Type::Int; }
    bool IsDouble() const { return m_type == Type::Double; }
    bool IsString() const { return m_type == Type::String; }
    bool IsObject() const { return m_type == Type::Object; }
    bool IsArray() const { return m_type == Type::Array; }
    bool IsFunction() const { return m_type == Type::Function; }
    bool IsDate() const { return m_type == Type::Date; }

    bool GetBoolValue() const { return m_bool; }
    int32_t GetIntValue() const { return m_int; }
    double GetDoubleValue() const { return m_double; }
    const std::wstring& GetStringValue() const { return m_string; }

    // Functions.
    const std::wstring& GetFunctionName() const { return m_string; }
    std::shared_ptr<V8Handler> GetFunctionHandler() const { return m_handler; }

    // Object properties, in the order they were first set. Setting a name again
    // replaces its value in place. False when this value is no object.
    bool SetValue(const std::wstring& key, std::shared_ptr<V8Value> value);
    std::shared_ptr<V8Value> GetValue(const std::wstring& key) const;
    const std::vector<std::pair<std::wstring, std::shared_ptr<V8Value>>>& GetProperties() const { return m_properties; }
    // A global object refers to itself ("cef_bind"); dropping the properties
    // when its page goes away breaks that cycle and releases the handlers.
    void ClearProperties();

private:
    explicit V8Value(Type type) : m_type(type) {}

    Type m_type;
    bool m_bool = false;
    int32_t m_int = 0;
    double m_double = 0;
    std::wstring m_string;
    std::shared_ptr<V8Handler> m_handler;
    std::vector<std::pair<std::wstring, std::shared_ptr<V8Value>>> m_properties;
};

} // namespace cef
