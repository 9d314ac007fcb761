// Outcomes of the format handlers. The object maps them to the component's HRESULTs.
#pragma once

namespace orvi::formats {

enum HandlerResult : int {
    kHandlerOk = 0,
    kFileAccessError = 3,  // the file cannot be opened, read or written
    kFileFormatError = 4,  // the file's content is not a usable stream of the format
    kNotInstalledError = 9,  // a library module that the format needs cannot be loaded
};

}  // namespace orvi::formats
