// The importer mode of the command-line host (vop_host_cli --importer ...).
#pragma once

int runImporterMode(int argc, char** argv);
