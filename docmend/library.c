/* The shared library is the driver layer linked whole; its exports are chosen by
   exports.map (ELF) and docmend.def (PE). This unit only carries the version text. */
#include "docmend_version.h"

const char docmend_library_version[] = "docmend " DOCMEND_VERSION;
