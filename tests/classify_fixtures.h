// Fixtures of the classification tests: a cloud with smooth and sharp parts, and small networks
// that tell curved points from flat ones.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Network/networkhandler.h"
#include "geometry/Geometry.h"

namespace classify_fixtures {

using VecArray = orla::Geometry::VectorArray;

// Points on a sphere of radius 1 with a cube corner cut into it, so that the network sees
// both smooth and sharp parts; normals outward.
inline void shape(int n, unsigned seed, VecArray& points, VecArray& normals) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> g(0.f, 1.f);
  std::uniform_real_distribution<float> u(0.f, 1.f);
  points.clear();
  normals.clear();
  for (int i = 0; i < n; ++i) {
    if (i % 3 == 0) {  // a box face
      const Eigen::Vector3f p(2.f + u(gen), u(gen), 0.f);
      points.push_back(p);
      normals.push_back(Eigen::Vector3f(0, 0, -1));
    } else {
      Eigen::Vector3f d(g(gen), g(gen), g(gen));
      d.normalize();
      points.push_back(d);
      normals.push_back(d);
    }
  }
}

// A network for `scales` scales of features 0-5 that tells curved points from flat ones: the
// first layer passes each scale's curvature kappa (feature 1) through a ReLU, the second compares
// their sum with a threshold; `seed` moves the threshold and adds small random weights. With
// `classes` 3 the third class takes the most curved points.
inline void make_network(const std::string& path, int scales, unsigned seed, int classes = 2,
                         bool text = false) {
  orla::Network::Networkhandler h;
  h.set_seed(seed);
  h.set_parametes(scales, 0.1f, {0, 1, 2, 3, 4, 5});
  ASSERT_TRUE(h.consructnet({{6, 2 * scales, 1, 1}, {2 * scales, classes, 2, 0}}));
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> small(-0.01f, 0.01f);
  Eigen::MatrixXf w1 = Eigen::MatrixXf::Zero(2 * scales, 6),
                  b1 = Eigen::MatrixXf::Zero(2 * scales, 1);
  for (int s = 0; s < scales; ++s) {
    w1(2 * s, 1) = 1.f;
    w1(2 * s + 1, 1) = -1.f;
  }
  for (int i = 0; i < w1.size(); ++i) w1(i) += small(gen);
  Eigen::MatrixXf w2 = Eigen::MatrixXf::Zero(classes, 2 * scales),
                  b2 = Eigen::MatrixXf::Zero(classes, 1);
  for (int s = 0; s < scales; ++s) {
    w2(1, 2 * s) = 40.f / float(scales);
    if (classes > 2) w2(2, 2 * s) = 80.f / float(scales);
  }
  b2(1) = -8.f - float(seed % 5);
  if (classes > 2) b2(2) = -30.f;
  h.layers[0]->set_values(w1, b1);
  h.layers[1]->set_values(w2, b2);
  ASSERT_TRUE(text ? h.write_net(path) : h.write_net_binary(path));
}

}  // namespace classify_fixtures
