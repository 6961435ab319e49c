// The tables of the real page bundle, generated from ui/build into the library
// vorlane_page_bundle, which only the executables link.
#pragma once

#include "shell/bundle/page_bundle.h"

shell::bundle::BundleTables vorlane_page_bundle_tables();
