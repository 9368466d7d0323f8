// Texts that the unit and the end-to-end tests of the operator interface both expect.
#pragma once

#include <string>

// The pcw_cvar usage table with the load values, as the console shows it.
inline const std::string kDefaultUsage =
    "\n"
    "usage: pcw_cvar\n"
    "\n"
    "\t[command]  [value] [description]\n"
    "\n"
    "\tdebug            0 - debug level (the higher level the more messages you get)\n"
    "\tpcw_enable       1 - description not available\n"
    "\tpcw_warn         4 - description not available\n"
    "\tpcw_debug        1 - description not available\n"
    "\tpcw_update    0.003000 - description not available\n"
    "\tpcw_reset     5.000000 - description not available\n"
    "\tpcw_new_value  240 - description not available\n"
    "\tpcw_new_warn     8 - description not available\n"
    "\tpcw_new_debug    1 - description not available\n"
    "\tpcw_new_wait  0.500000 - description not available\n"
    "\tpcw_new_reset 90.000000 - description not available\n"
    "\tns_enable        1 - description not available\n"
    "\tns_type          0 - description not available\n"
    "\tns_warn          5 - description not available\n"
    "\tns_wait       10.000000 - description not available\n";

// The example config.ini of the documentation, line by line what each kind of line does.
inline const std::string kDocumentedConfigExample = "; plugin settings\n"
                                                    "pcw_warn = 10\n"
                                                    "[general options]\n"
                                                    "debug = 2\n"
                                                    "\"pcw_update\" = \"0.005\"\n"
                                                    "pcw_new_value=5000\n"
                                                    "# ns_enable = 0\n"
                                                    "// pcw_enable = 0\n"
                                                    "pcw_speed = 3\n"
                                                    "ns_wait 5\n"
                                                    "[Other]\n"
                                                    "pcw_enable = 0\n";
