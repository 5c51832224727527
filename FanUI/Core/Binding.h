#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace zel {

// A value a view reads and writes without owning it: the caller's record, a
// member of it, a stored setting or a value the view keeps itself. Forms edit
// through bindings, so the caller sees every change at once and decides
// what to do with it.
template <class T>
class Binding {
public:
    using Getter = std::function<T()>;
    using Setter = std::function<void(const T&)>;

    Binding(Getter get, Setter set) : get_(std::move(get)), set_(std::move(set)) {}

    // A value held by the binding itself (and its copies).
    static Binding state(T initial) {
        auto box = std::make_shared<T>(std::move(initial));
        return Binding([box] { return *box; }, [box](const T& v) { *box = v; });
    }
    // Reads `value`, ignores writes.
    static Binding constant(T value) {
        return Binding([value] { return value; }, [](const T&) {});
    }

    T get() const { return get_(); }
    void set(const T& value) const { set_(value); }

    // One member of the bound record: reading copies the record, writing
    // changes the member of a fresh copy and writes the whole record back.
    template <class M, class C = T>
    Binding<M> member(M C::*field) const {
        auto self = *this;
        return Binding<M>([self, field] { return self.get().*field; },
                          [self, field](const M& v) {
                              C copy = self.get();
                              copy.*field = v;
                              self.set(copy);
                          });
    }

    // A view of the value through a pair of conversions.
    template <class U>
    Binding<U> map(std::function<U(const T&)> to, std::function<T(const U&)> from) const {
        auto self = *this;
        return Binding<U>([self, to] { return to(self.get()); }, [self, from](const U& v) { self.set(from(v)); });
    }

private:
    Getter get_;
    Setter set_;
};

}  // namespace zel
