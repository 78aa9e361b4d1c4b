// The factory interface.
#include "arvo/metadata/mxf/MXFMetadataFactory.h"

MXFMetadataFactory::~MXFMetadataFactory() = default;
