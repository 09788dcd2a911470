// Every test process gets its own configuration folder, set before GLib reads
// it, and the compiled-in resources, as the program registers them at start.
#include <gtest/gtest.h>

#include <glib.h>
#include <stdlib.h>

#include "app/window/icons.h"
#include "fixtures.h"

int main(int argc, char **argv)
{
  std::string config = fixture_temp_dir();
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  icons_register_resource();
  testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  fixture_remove_dir(config);
  return status;
}
