// A map from a name to a value of one of eight fixed types. It holds a weight file's records, a
// model's settings and the objects that a model's sessions share (windows, the FFT object).
//
// Values are owned through shared pointers: a reader that fetched a value keeps it alive even if
// the entry is replaced or the map is destroyed. The first value stored under a name wins, except
// for the text form of add() with its overwrite flag.
//
// No locking: every write happens under the library mutex; frame cleaning touches no map.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "containers/matrix.h"

namespace NUVEL::UTILS {
class FFT;
}

namespace NUVEL::CONTAINERS {

class MapObject {
  public:
    virtual ~MapObject() = default;
};

template <typename T>
class Any : public MapObject {
  public:
    explicit Any(std::shared_ptr<T> v) : value(std::move(v)) {}
    ~Any() override = default;
    const std::shared_ptr<T>& held() const { return value; }

  private:
    std::shared_ptr<T> value;
};

using FFTPtr = std::shared_ptr<NUVEL::UTILS::FFT>;

template <typename T>
inline constexpr bool kIsMapValue =
    std::is_same_v<T, float> || std::is_same_v<T, int> || std::is_same_v<T, std::string> ||
    std::is_same_v<T, std::vector<float>> || std::is_same_v<T, Matrix> ||
    std::is_same_v<T, std::vector<std::vector<float>>> || std::is_same_v<T, std::vector<Matrix>> ||
    std::is_same_v<T, FFTPtr>;

class AnyMap {
  public:
    // Stores value under name when the name is new and returns a second owner of the stored
    // value; returns an empty pointer (map unchanged, value dropped) when the name is present.
    std::shared_ptr<float> add(const std::string& name, float value) { return put(name, value); }
    std::shared_ptr<int> add(const std::string& name, int value) { return put(name, value); }
    std::shared_ptr<std::vector<float>> add(const std::string& name, std::vector<float>&& value) {
        return put(name, std::move(value));
    }
    std::shared_ptr<Matrix> add(const std::string& name, Matrix&& value) {
        return put(name, std::move(value));
    }
    std::shared_ptr<std::vector<std::vector<float>>> add(const std::string& name,
                                                         std::vector<std::vector<float>>&& value) {
        return put(name, std::move(value));
    }
    std::shared_ptr<std::vector<Matrix>> add(const std::string& name, std::vector<Matrix>&& value) {
        return put(name, std::move(value));
    }
    std::shared_ptr<FFTPtr> insert(const std::string& name, FFTPtr&& value) {
        return put(name, std::move(value));
    }

    // Text form. With overwrite and the name present the entry is replaced, whatever it held,
    // and the result is empty; otherwise as the other forms.
    std::shared_ptr<std::string> add(const std::string& name, std::string&& value, bool overwrite);

    // Shares the stored value; empty when the name is missing or holds another type.
    // There is deliberately no get<float>.
    template <typename T>
    std::shared_ptr<T> get(const std::string& name) const {
        static_assert(kIsMapValue<T> && !std::is_same_v<T, float>, "not a readable map type");
        auto it = values.find(name);
        if (it == values.end())
            return {};
        const auto* any = dynamic_cast<const Any<T>*>(it->second.get());
        return any ? any->held() : std::shared_ptr<T>{};
    }

    bool contains(const std::string& name) const { return values.count(name) != 0; }
    std::size_t size() const { return values.size(); }
    bool empty() const { return values.empty(); }
    void clear() { values.clear(); }

    // Names in byte-wise order (for diagnostics and tests).
    std::vector<std::string> names() const;

  private:
    template <typename T, typename V = std::decay_t<T>>
    std::shared_ptr<V> put(const std::string& name, T&& value) {
        static_assert(kIsMapValue<V>, "not a map value type");
        if (values.count(name))
            return {};
        auto stored = std::make_shared<V>(std::forward<T>(value));
        values.emplace(name, std::make_shared<Any<V>>(stored));
        return stored;
    }

    std::map<std::string, std::shared_ptr<MapObject>> values;
};

}  // namespace NUVEL::CONTAINERS
