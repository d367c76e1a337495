// Loading the provider modules. A module is looked for only in the folder of the code that loads it, found
// from the loaded image itself: never in the current folder or through an environment variable, which
// whoever starts the program could point at a library of their own.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <mutex>

#include "Provider.h"

namespace xlimport::data::detail {
namespace {

// The folder of the library holding this code or, when it is linked into the program, of the program.
std::string OwnFolder() {
  Dl_info info{};
  link_map* image = nullptr;
  std::string path;
  if (dladdr1(reinterpret_cast<const void*>(&OwnFolder), &info, reinterpret_cast<void**>(&image),
              RTLD_DL_LINKMAP) != 0 &&
      image && image->l_name && image->l_name[0] == '/') {
    path = image->l_name;
  } else if (image && image->l_name && image->l_name[0] == '\0') {
    // The program itself has no name in the loader's list (and argv[0] is whatever the caller chose).
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length > 0 && static_cast<size_t>(length) < sizeof buffer)
      path.assign(buffer, static_cast<size_t>(length));
  }
  if (path.empty() || path.front() != '/')
    throw EDatabaseError("The folder of the database provider modules could not be found");
  return path.substr(0, path.rfind('/'));
}

TProviderEntry LoadProvider(std::string_view module) {
  static std::mutex lock;
  static std::map<std::string, TProviderEntry, std::less<>> loaded;
  const std::lock_guard<std::mutex> guard(lock);
  if (const auto found = loaded.find(module); found != loaded.end()) return found->second;
  const std::string path = OwnFolder() + "/xlimport-provider-" + std::string(module) + ".so";
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    throw EDatabaseError("The database provider module " + path +
                         " could not be loaded: " + (reason ? reason : "unknown reason"));
  }
  auto* entry = reinterpret_cast<TProviderEntry>(dlsym(handle, kProviderEntryName));
  if (!entry) {
    dlclose(handle);
    throw EDatabaseError("The database provider module " + path + " has no entry " + kProviderEntryName);
  }
  loaded.emplace(std::string(module), entry);
  return entry;
}

}  // namespace

std::unique_ptr<Session> ConnectThroughModule(std::string_view module, const TUniConnection& settings,
                                              Dialect dialect) {
  return std::unique_ptr<Session>(LoadProvider(module)(settings, dialect));
}

}  // namespace xlimport::data::detail
