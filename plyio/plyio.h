// The PLY file library: reading and writing PLY files (ascii, binary little- and big-endian),
// typed access to element properties with numeric conversion. Include this header.
//
//   plyio::PLYData ply("cloud.ply");                       // throws plyio::Error
//   if (ply.hasElement("vertex")) {
//     const plyio::Element& v = ply.getElement("vertex");
//     std::vector<float> x = v.getProperty<float>("x");     // float, double or int in the file
//   }
//
//   plyio::PLYData out;
//   out.addElement("vertex", x.size());
//   out.getElement("vertex").addProperty<float>("x", x);
//   out.comments.push_back("made by ORLA");
//   out.write("copy.ply", plyio::DataFormat::Binary);      // whole file or nothing
#pragma once

#include "plyio/element.h"
#include "plyio/error.h"
#include "plyio/plydata.h"
#include "plyio/reader.h"
#include "plyio/types.h"
