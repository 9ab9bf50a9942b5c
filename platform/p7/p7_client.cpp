// Tracing clients, the registry of shared clients, and trace channels with their modules.
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "P7_Client.h"
#include "p7_internal.h"

namespace {

using p7::detail::g_channels;
using p7::detail::g_clients;

class Client final : public IP7_Client {
  public:
    explicit Client(std::shared_ptr<IP7_Sink> sink) : sink_(std::move(sink)) {
        g_clients.fetch_add(1);
    }

    std::int32_t Add_Ref() override { return references_.fetch_add(1) + 1; }

    std::int32_t Release() override {
        const std::int32_t left = references_.fetch_sub(1) - 1;
        if (left == 0)
            delete this;
        return left;
    }

    std::int32_t References() const { return references_.load(); }

    void Write(const P7_Record& record) noexcept { sink_->Write(record); }

  private:
    ~Client() { g_clients.fetch_sub(1); }

    std::atomic<std::int32_t> references_{1};
    const std::shared_ptr<IP7_Sink> sink_;
};

class Channel final : public IP7_Trace {
  public:
    Channel(Client* client, std::wstring name) : client_(client), name_(std::move(name)) {
        client_->Add_Ref();
        g_channels.fetch_add(1);
    }

    std::int32_t Add_Ref() override { return references_.fetch_add(1) + 1; }

    std::int32_t Release() override {
        const std::int32_t left = references_.fetch_sub(1) - 1;
        if (left == 0)
            delete this;
        return left;
    }

    bool Register_Module(const wchar_t* name, hModule* module) override {
        if (module == nullptr)
            return false;
        *module = nullptr;
        if (name == nullptr)
            return false;
        std::lock_guard lock(mutex_);
        std::size_t index = 0;
        while (index < modules_.size() && modules_[index] != name)
            ++index;
        if (index == modules_.size())
            modules_.emplace_back(name);
        *module = reinterpret_cast<hModule>(index + 1);
        return true;
    }

    bool Trace_V(std::uint16_t traceId,
                 eP7Trace_Level level,
                 hModule module,
                 std::uint16_t line,
                 const char* file,
                 const char* function,
                 const wchar_t* format,
                 va_list args) override {
        if (format == nullptr)
            return false;
        try {
            P7_Record record;
            record.channel = name_;
            record.module = ModuleName(module);
            record.level = level;
            record.traceId = traceId;
            record.line = line;
            record.file = file != nullptr ? file : "";
            record.function = function != nullptr ? function : "";
            record.text = P7_Format_V(format, args);
            client_->Write(record);
            return true;
        } catch (...) {
            return false;
        }
    }

  private:
    ~Channel() {
        client_->Release();
        g_channels.fetch_sub(1);
    }

    std::wstring ModuleName(hModule module) {
        const auto index = reinterpret_cast<std::uintptr_t>(module);
        std::lock_guard lock(mutex_);
        return index >= 1 && index <= modules_.size() ? modules_[index - 1] : std::wstring();
    }

    std::atomic<std::int32_t> references_{1};
    Client* const client_;
    const std::wstring name_;
    std::mutex mutex_;
    std::vector<std::wstring> modules_;
};

struct Registry {
    std::mutex mutex;
    std::map<std::wstring, Client*> shared;  // each entry holds one reference
};

Registry& Shared() {
    static auto* registry = new Registry;  // never destroyed: clients may be looked up at exit
    return *registry;
}

}  // namespace

IP7_Client* P7_Create_Client(std::shared_ptr<IP7_Sink> sink) {
    if (!sink)
        return nullptr;
    return new Client(std::move(sink));
}

bool P7_Share_Client(IP7_Client* client, const wchar_t* name) {
    auto* ours = dynamic_cast<Client*>(client);
    if (ours == nullptr || name == nullptr)
        return false;
    Registry& registry = Shared();
    std::lock_guard lock(registry.mutex);
    if (!registry.shared.emplace(name, ours).second)
        return false;
    ours->Add_Ref();
    return true;
}

bool P7_Unshare_Client(const wchar_t* name) {
    if (name == nullptr)
        return false;
    Client* client = nullptr;
    {
        Registry& registry = Shared();
        std::lock_guard lock(registry.mutex);
        auto it = registry.shared.find(name);
        if (it == registry.shared.end())
            return false;
        client = it->second;
        registry.shared.erase(it);
    }
    client->Release();
    return true;
}

std::int32_t P7_Client_References(IP7_Client* client) {
    auto* ours = dynamic_cast<Client*>(client);
    return ours != nullptr ? ours->References() : 0;
}

extern "C" IP7_Client* P7_Client_Get_Shared(const wchar_t* name) {
    if (p7::detail::TakeFault("P7_Client_Get_Shared") || name == nullptr)
        return nullptr;
    Registry& registry = Shared();
    std::lock_guard lock(registry.mutex);
    auto it = registry.shared.find(name);
    if (it == registry.shared.end())
        return nullptr;
    it->second->Add_Ref();
    return it->second;
}

extern "C" IP7_Trace* P7_Create_Trace(IP7_Client* client, const wchar_t* name, const void*) {
    if (p7::detail::TakeFault("P7_Create_Trace") || name == nullptr)
        return nullptr;
    auto* ours = dynamic_cast<Client*>(client);
    if (ours == nullptr)
        return nullptr;
    try {
        return new Channel(ours, name);
    } catch (...) {
        return nullptr;
    }
}
