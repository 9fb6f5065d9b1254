/*
 * Keeps secrets in the desktop's keyring through libsecret functions looked up at run time.
 * OpenSecret() fills a table of function pointers once, and Available() uses it for one probing
 * look-up whose answer is kept for the life of the process. Store, Lookup and Clear each ask
 * Available() first, which is what lets them dereference OpenSecret() without a check, then build
 * an Attributes table for the key and make one blocking call. Errors come back as a GError that
 * Succeeded() releases.
 */
#include "Network/Http/SecretStore.h"

#include <libsecret/secret.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <type_traits>

namespace ke::network::secretstore
{
namespace
{
// The functions taken from libsecret and, through the same handle, from GLib. Each field's type
// must match the library's declaration exactly: dlsym returns an untyped pointer and the cast in
// OpenSecret() takes its type from the field, so the compiler can't catch a mismatch.
struct SecretLibrary
{
    gboolean (*store)(const SecretSchema*, GHashTable*, const gchar*, const gchar*, const gchar*, GCancellable*,
                      GError**) = nullptr;
    gchar* (*lookup)(const SecretSchema*, GHashTable*, GCancellable*, GError**) = nullptr;
    gboolean (*clear)(const SecretSchema*, GHashTable*, GCancellable*, GError**) = nullptr;
    void (*freeSecret)(gchar*) = nullptr;
    GHashTable* (*newTable)(GHashFunc, GEqualFunc) = nullptr;
    gboolean (*insert)(GHashTable*, gpointer, gpointer) = nullptr;
    void (*unrefTable)(GHashTable*) = nullptr;
    guint (*hashText)(gconstpointer) = nullptr;
    gboolean (*equalText)(gconstpointer, gconstpointer) = nullptr;
    void (*freeError)(GError*) = nullptr;
};

// With SECRET_SCHEMA_NONE the schema name takes part in matching, so items another program stored
// under an equal "key" attribute are not found. Changing the name would hide the secrets already
// stored. The entry with the null name ends the attribute list.
const SecretSchema kSchema = {
    "io.kelvora.Studio.Secret",
    SECRET_SCHEMA_NONE,
    {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Without a session bus address or socket GIO would try to launch a bus of
// its own, which outlives the process: no bus means no store.
bool SessionBusExists()
{
    // A non-empty address is accepted without trying it; the probe in Available() finds out
    // whether anything answers there.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    // With XDG_RUNTIME_DIR at "/run/user/1000" this looks for a socket at "/run/user/1000/bus".
    return runtime && *runtime && ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

const SecretLibrary* OpenSecret()
{
    // Runs once even when several threads arrive together. A null result is kept as well, so a
    // failed opening is not tried again.
    static const SecretLibrary* const library = []() -> const SecretLibrary* {
        if (!SessionBusExists())
            return nullptr;
        // The handle is never closed, because the pointers bound below are valid only while the
        // library stays loaded.
        void* handle = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return nullptr;
        // Static because its address is returned and used long after the lambda ends.
        static SecretLibrary functions;
        bool complete = true;
        const auto bind = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
            // One missing symbol makes the whole library count as absent, so callers need not test
            // single pointers.
            complete = complete && function;
        };
        bind(functions.store, "secret_password_storev_sync");
        bind(functions.lookup, "secret_password_lookupv_sync");
        bind(functions.clear, "secret_password_clearv_sync");
        bind(functions.freeSecret, "secret_password_free");
        bind(functions.newTable, "g_hash_table_new");
        bind(functions.insert, "g_hash_table_insert");
        bind(functions.unrefTable, "g_hash_table_unref");
        bind(functions.hashText, "g_str_hash");
        bind(functions.equalText, "g_str_equal");
        bind(functions.freeError, "g_error_free");
        return complete ? &functions : nullptr;
    }();
    return library;
}

// The attributes that find the item of `key`; the table borrows the copy.
struct Attributes
{
    // The members are initialized in the order of their declaration, so `table` must stay after
    // `library`, whose functions create it.
    Attributes(const SecretLibrary& library, std::string key)
        : library(library)
        , key(std::move(key))
        , table(library.newTable(library.hashText, library.equalText))
    {
        // `this->key` is the member; the parameter of that name has been moved from and ends with
        // the constructor. The table stores bare pointers and frees neither string, so the member
        // must stay unchanged while the table is in use. A copied object would share that table
        // and release it twice, hence the deleted copies.
        library.insert(table, const_cast<char*>("key"), this->key.data());
    }
    ~Attributes() { library.unrefTable(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    const SecretLibrary& library;
    std::string key;
    GHashTable* table;
};

// True when the call left no error; the error is released.
bool Succeeded(const SecretLibrary& library, GError* error)
{
    if (!error)
        return true;
    library.freeError(error);
    return false;
}
} // namespace

bool Available()
{
    // Asked once: a keyring daemon that starts after the first call is not noticed until the
    // program restarts.
    static const bool available = [] {
        const SecretLibrary* library = OpenSecret();
        if (!library)
            return false;
        // A look-up of a key nobody stores answers without error exactly
        // when a Secret Service runs.
        Attributes attributes(*library, std::string());
        // GLib requires an error pointer to be null before the call that may set it.
        GError* error = nullptr;
        gchar* secret = library->lookup(&kSchema, attributes.table, nullptr, &error);
        if (secret)
            library->freeSecret(secret);
        return Succeeded(*library, error);
    }();
    return available;
}

bool Store(const std::string& key, const std::string& label, const std::string& secret)
{
    if (!Available())
        return false;
    const SecretLibrary& library = *OpenSecret();
    Attributes attributes(library, key);
    GError* error = nullptr;
    // An item that already has these attributes is updated, so storing twice under one key keeps
    // the later secret.
    const gboolean stored =
        library.store(&kSchema, attributes.table, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error);
    // Succeeded() comes first so that an error is released whatever `stored` says.
    return Succeeded(library, error) && stored;
}

bool Lookup(const std::string& key, std::string& secret)
{
    if (!Available())
        return false;
    const SecretLibrary& library = *OpenSecret();
    Attributes attributes(library, key);
    GError* error = nullptr;
    gchar* found = library.lookup(&kSchema, attributes.table, nullptr, &error);
    // A missing item is no error: it shows as a null `found` with `error` still null. Either way
    // `secret` keeps its old value and there is nothing to free.
    if (!Succeeded(library, error) || !found)
        return false;
    // Copied before the release, since secret_password_free wipes the text as it frees it.
    secret = found;
    library.freeSecret(found);
    return true;
}

void Clear(const std::string& key)
{
    if (!Available())
        return;
    const SecretLibrary& library = *OpenSecret();
    Attributes attributes(library, key);
    GError* error = nullptr;
    library.clear(&kSchema, attributes.table, nullptr, &error);
    // Called only to release a possible error; the caller is not told whether an item was removed.
    Succeeded(library, error);
}
} // namespace ke::network::secretstore
