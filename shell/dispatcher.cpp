/*
 * Routes each command call from the page by name and answers it through the given responder. Names
 * starting with "plugin:" must pass the access list and go to dispatch_plugin; the rest are the
 * installer's own commands, where quick queries answer on the calling thread and library reads,
 * library changes and downloads run as tasks on the runtime. Args checks every argument before
 * anything runs and words its errors the way the JSON reader reports a mismatch, so a refused call
 * only produces an error reply.
 */
#include "shell/dispatcher.hpp"

#include <span>
#include <string_view>

#include "library/library_commands.hpp"
#include "shell/app_config.hpp"

namespace orvane {
namespace {

using Json = nlohmann::json;

// ---- Argument taking ------------------------------------------------------
// Reasons are written the way the JSON reader describes a mismatch; the
// caller wraps them as "invalid args `arg` for command `cmd`: reason".

std::string describe(const Json& v) {
    // The default branch reports every remaining type, objects included, as "map"; strings are
    // shown quoted through dump(), e.g. string "abc".
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean `" + v.dump() + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case Json::value_t::string: return "string " + v.dump();
        case Json::value_t::array: return "sequence";
        default: return "map";
    }
}

std::string invalid_type(const Json& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

enum class Kind { String, Boolean, Unsigned, Object };

std::string_view expected_text(Kind kind) {
    switch (kind) {
        case Kind::String: return "a string";
        case Kind::Boolean: return "a boolean";
        case Kind::Unsigned: return "a non-negative integer";
        case Kind::Object: return "a map";
    }
    return {};
}

bool has_kind(const Json& v, Kind kind) {
    switch (kind) {
        case Kind::String: return v.is_string();
        case Kind::Boolean: return v.is_boolean();
        // A non-negative integer may be held as a signed or an unsigned JSON number, so both are
        // accepted; -1 and 3.0 are refused.
        case Kind::Unsigned: return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
        case Kind::Object: return v.is_object();
    }
    return false;
}

// Undoes JSON Pointer escaping of one token: "~1" becomes "/" and "~" followed by any other
// character becomes "~", so "a~1b" gives "a/b"; a lone trailing "~" is kept.
std::string unescape_pointer_token(std::string_view token) {
    std::string out;
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (token[i] == '~' && i + 1 < token.size()) {
            out += token[i + 1] == '1' ? '/' : '~';
            ++i;
        } else {
            out += token[i];
        }
    }
    return out;
}

struct Field {
    std::string_view name;
    Kind kind;
};

// The arguments of one call, as the page sent them.
class Args {
public:
    explicit Args(const CommandCall& call) : call_(call) {}

    // A required argument of the given kind.
    Result<const Json*> take(std::string_view name, Kind kind) const {
        const Json* value = find(call_.args, name);
        // Missing and wrongly typed arguments get different reasons, e.g. "invalid args `path` for
        // command `validate_path`: missing required key path".
        if (!value) return fail(invalid(name, "missing required key " + std::string(name)));
        if (!has_kind(*value, kind)) return fail(invalid(name, invalid_type(*value, expected_text(kind))));
        return value;
    }

    Result<std::string> string(std::string_view name) const {
        auto value = take(name, Kind::String);
        if (!value) return fail(value.error());
        return (*value)->get<std::string>();
    }

    Result<std::uint64_t> unsigned_number(std::string_view name) const {
        auto value = take(name, Kind::Unsigned);
        if (!value) return fail(value.error());
        return (*value)->get<std::uint64_t>();
    }

    // A required argument record: an object holding every field once, each
    // of its kind. Other members are ignored.
    Result<const Json*> record(std::string_view name, std::string_view record_name, std::span<const Field> fields) const {
        const Json* value = find(call_.args, name);
        if (!value) return fail(invalid(name, "missing required key " + std::string(name)));
        if (!value->is_object())
            return fail(invalid(name, invalid_type(*value, "struct " + std::string(record_name))));
        // Duplicates arrive as JSON pointers such as "/params/productKey"; only direct members of
        // this argument are checked, and only duplicates of the listed fields are refused.
        const std::string prefix = "/" + std::string(name) + "/";
        for (const auto& pointer : call_.duplicate_members) {
            if (!pointer.starts_with(prefix) || pointer.find('/', prefix.size()) != std::string::npos) continue;
            const auto member = unescape_pointer_token(std::string_view(pointer).substr(prefix.size()));
            for (const auto& field : fields)
                if (field.name == member) return fail(invalid(name, "duplicate field `" + member + "`"));
        }
        // Kinds are checked before presence, so a record with one mistyped and one missing field
        // is reported for the mistyped one.
        for (const auto& field : fields) {
            const Json* member = find(*value, field.name);
            if (member && !has_kind(*member, field.kind))
                return fail(invalid(name, invalid_type(*member, expected_text(field.kind))));
        }
        for (const auto& field : fields)
            if (!find(*value, field.name)) return fail(invalid(name, "missing required key " + std::string(field.name)));
        return value;
    }

private:
    static const Json* find(const Json& object, std::string_view key) {
        // A non-object holds no keys, so when the call's arguments are not an object every
        // argument reads as missing.
        if (!object.is_object()) return nullptr;
        const auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }

    std::string invalid(std::string_view arg, const std::string& reason) const {
        return "invalid args `" + std::string(arg) + "` for command `" + call_.name + "`: " + reason;
    }

    // Refers to the call, which must outlive this Args; each Args here lives only within one
    // dispatch.
    const CommandCall& call_;
};

// Member names and kinds of each record; dispatch then reads exactly these members, so a field
// added here must be read there too, spelled as the page sends it.
constexpr Field kDownloadFields[] = {
    {"purchaseKey", Kind::String}, {"downloadId", Kind::String}, {"installDir", Kind::String}};
constexpr Field kChangeInstallFields[] = {{"productKey", Kind::String}, {"newInstallPath", Kind::String}};
constexpr Field kDeleteFields[] = {
    {"installPath", Kind::String}, {"product_key", Kind::String}, {"delete_files", Kind::Boolean}};

// ---- Replies ----------------------------------------------------------------

CommandReply error_reply(std::string text) { return std::unexpected(Json(std::move(text))); }

// An empty success becomes a JSON null reply.
CommandReply to_reply(const Result<void>& result) {
    if (!result) return error_reply(result.error());
    return Json(nullptr);
}

template <class T>
CommandReply to_reply(Result<T> result) {
    if (!result) return error_reply(result.error());
    return Json(std::move(*result));
}

// Takes one argument into `var`, or answers the call with the argument
// error and returns.
#define TAKE_OR_REPLY(var, expr)          \
    auto var = (expr);                    \
    if (!var) {                           \
        respond(error_reply(var.error())); \
        return;                           \
    }

}  // namespace

// Keeps references to the shared services, which must outlive the dispatcher, and builds
// add_product_ from the same state, events and runtime.
Dispatcher::Dispatcher(InstallerContext& state, EventHub& events, TaskRuntime& runtime, Launcher& launcher,
                       FolderPicker& picker, VendorConfig vendor, AppDirFn app_dir)
    : state_(state),
      events_(events),
      runtime_(runtime),
      launcher_(launcher),
      picker_(picker),
      add_product_{state, events, runtime, std::move(vendor), std::move(app_dir)} {}

void Dispatcher::dispatch(CommandCall call, Responder respond) {
    // Plugin names are routed before Args is built, so the access list is checked ahead of any
    // argument.
    if (call.name.starts_with("plugin:")) {
        dispatch_plugin(call, respond);
        return;
    }
    const Args args(call);
    const std::string& name = call.name;

    // Answered at once, on the calling thread.
    if (name == "validate_path") {
        // These three run on the calling thread before dispatch returns; read_image_file reads and
        // Base64-encodes the whole file there.
        TAKE_OR_REPLY(path, args.string("path"));
        respond(Json(validate_path(*path)));
    } else if (name == "read_image_file") {
        TAKE_OR_REPLY(path, args.string("path"));
        respond(to_reply(read_image_file(*path)));
    } else if (name == "open_folder") {
        TAKE_OR_REPLY(path, args.string("path"));
        open_folder(*path, launcher_);
        respond(Json(nullptr));
    }
    // Tasks: the arguments are taken here (a refused call starts nothing),
    // the operation runs on the task pool and the dispatcher returns at once.
    else if (name == "get_library") {
        // get_library takes no arguments; tasks capture this and a copy of respond, so the
        // dispatcher must outlive every spawned task.
        runtime_.spawn([this, respond] { respond(to_reply(get_library(state_))); });
    } else if (name == "download_product") {
        TAKE_OR_REPLY(record, args.record("params", "DownloadParams", kDownloadFields));
        // The record was fully checked above, so each get finds its member with the right kind.
        DownloadParams params{(**record)["purchaseKey"].get<std::string>(), (**record)["downloadId"].get<std::string>(),
                              (**record)["installDir"].get<std::string>()};
        // Mutable so params can be moved into download_product, which reports its end through the
        // callback rather than a return value.
        runtime_.spawn([this, respond, params = std::move(params)]() mutable {
            download_product(add_product_, std::move(params),
                             [respond](Result<void> result) { respond(to_reply(result)); });
        });
    } else if (name == "change_install_path") {
        TAKE_OR_REPLY(record, args.record("params", "ChangeInstallParams", kChangeInstallFields));
        ChangeInstallParams params{(**record)["productKey"].get<std::string>(),
                                   (**record)["newInstallPath"].get<std::string>()};
        runtime_.spawn([this, respond, params] { respond(to_reply(change_install_path(state_, params))); });
    } else if (name == "delete_installation") {
        TAKE_OR_REPLY(record, args.record("params", "DeleteParams", kDeleteFields));
        // delete_files has no default here: a call without it is refused by record.
        DeleteParams params{(**record)["installPath"].get<std::string>(), (**record)["product_key"].get<std::string>(),
                            (**record)["delete_files"].get<bool>()};
        runtime_.spawn([this, respond, params] { respond(to_reply(delete_installation(state_, params))); });
    } else {
        // Unknown names are answered with an error rather than dropped.
        respond(error_reply("Command " + name + " not found"));
    }
}

void Dispatcher::dispatch_plugin(const CommandCall& call, Responder& respond) {
    const std::string& name = call.name;
    // The access list is checked first, so a granted command handled nowhere below, such as
    // "plugin:app|version", gets the not-provided reply at the end, while an unlisted one gets
    // "not allowed by ACL".
    if (!app_config::is_granted(name)) {
        respond(error_reply("Command " + name + " not allowed by ACL"));
        return;
    }
    const Args args(call);

    if (name == "plugin:event|listen") {
        TAKE_OR_REPLY(event, args.string("event"));
        // Checked before target and handler are read, so a bad name is reported even when those
        // are wrong too.
        if (!is_valid_event_name(*event)) {
            respond(error_reply("invalid args `event` for command `" + name +
                                "`: event names hold only letters, digits, `-`, `/`, `:` and `_`"));
            return;
        }
        constexpr Field target_fields[] = {{"kind", Kind::String}};
        // The target must be an object holding a string kind; the handler number is passed on as
        // JSON and the reply is whatever listen returns.
        TAKE_OR_REPLY(target, args.record("target", "EventTarget", target_fields));
        TAKE_OR_REPLY(handler, args.unsigned_number("handler"));
        respond(Json(events_.listen(std::move(*event), Json(*handler))));
    } else if (name == "plugin:event|unlisten") {
        TAKE_OR_REPLY(event, args.string("event"));
        TAKE_OR_REPLY(id, args.unsigned_number("eventId"));
        events_.unlisten(*event, *id);
        respond(Json(nullptr));
    } else if (name == "plugin:shell|open") {
        TAKE_OR_REPLY(path, args.string("path"));
        if (!app_config::passes_shell_open_filter(*path)) {
            respond(error_reply("Not allowed to open " + *path +
                                ": only mailto:, tel:, http:// and https:// addresses are opened"));
            return;
        }
        launcher_.open_url(*path);
        respond(Json(nullptr));
    } else if (name == "plugin:dialog|open") {
        TAKE_OR_REPLY(options, args.take("options", Kind::Object));
        // The page only ever asks for one folder; anything else is refused
        // rather than answered with a shape it does not expect.
        const auto flag = [&](const char* key) -> Result<bool> {
            const auto it = (*options)->find(key);
            // A missing or null flag counts as false; any other non-boolean is an argument error.
            if (it == (*options)->end() || it->is_null()) return false;
            if (!it->is_boolean())
                return fail("invalid args `options` for command `" + name + "`: " + invalid_type(*it, "a boolean"));
            return it->get<bool>();
        };
        TAKE_OR_REPLY(directory, flag("directory"));
        TAKE_OR_REPLY(multiple, flag("multiple"));
        // So {"directory": true} goes to the picker, while {} or {"directory": true, "multiple":
        // true} is refused.
        if (!*directory || *multiple) {
            respond(error_reply("Command " + name +
                                " only picks a single folder: options.directory must be true and options.multiple false"));
            return;
        }
        // The answer comes later from the picker's callback: the chosen folder as a JSON string,
        // or null when it gives none.
        picker_.pick_folder([respond](std::optional<std::string> folder) {
            respond(folder ? Json(std::move(*folder)) : Json(nullptr));
        });
    } else {
        respond(error_reply("Command " + name + " is not provided by this shell"));
    }
}

}  // namespace orvane
