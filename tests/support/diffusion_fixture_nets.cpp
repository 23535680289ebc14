// The torch side of the diffusion fixture: tiny networks defined from TorchScript source with
// weights drawn from our own generator, saved as TorchScript files.
// libtorch first: Qt's headers (through the fixture's) define "slots", a name torch uses.
#include <torch/script.h>

#include "diffusion_fixture.h"

#include <cmath>
#include <random>
#include <string>

namespace tovalen::test {

namespace {

// Draws each weight evenly from 2001 steps between -bound and bound, where bound is 1 /
// sqrt(FANIN). For a fan-in of 16 the bound is 0.25, and a pick of 500 gives 0.125. A fan-in below
// 1 counts as 1.
torch::Tensor fixtureWeights(std::mt19937* rng, std::vector<std::int64_t> shape, std::int64_t fanIn) {
  std::int64_t count = 1;
  for (auto d : shape) count *= d;
  std::vector<float> values(static_cast<std::size_t>(count));
  const float bound = 1.0f / std::sqrt(float(std::max<std::int64_t>(1, fanIn)));
  std::uniform_int_distribution<int> pick(-1000, 1000);
  for (float& v : values) v = bound * float(pick(*rng)) / 1000.0f;
  // from_blob only borrows the vector's memory, which ends with this function; clone() gives the
  // tensor its own copy.
  return torch::from_blob(values.data(), shape, torch::kFloat32).clone();
}

std::string fixtureUnetSource(bool xl, int layers) {
  std::string s = "def forward(self, sample: Tensor, timestep: Tensor, encoder_hidden_states: Tensor";
  if (xl) s += ", text_embeds: Tensor, time_ids: Tensor";
  s += ") -> Tensor:\n";
  s += "    h = torch.conv2d(sample, self.conv_in, None, [1, 1], [1, 1])\n";
  // Averaging over the 77 tokens leaves {batch, context}, and the product gives {batch, channels}.
  // Two unsqueeze calls below spread that over the whole latent.
  s += "    c = torch.matmul(torch.mean(encoder_hidden_states, 1), self.ctx)\n";
  if (xl) {
    s += "    c = c + torch.matmul(text_embeds, self.embeds) + torch.matmul(time_ids * 0.001, self.times)\n";
  }
  s += "    t = torch.sin(timestep.reshape([-1, 1, 1, 1]) * 0.01)\n";
  s += "    h = torch.tanh(h + c.unsqueeze(2).unsqueeze(3) + t)\n";
  // A 3 x 3 kernel with padding 1 keeps height and width, so any number of layers fits.
  for (int i = 0; i < layers; ++i)
    s += "    h = torch.tanh(torch.conv2d(h, self.mid" + std::to_string(i) + ", None, [1, 1], [1, 1]))\n";
  s += "    return torch.conv2d(h, self.conv_out, None, [1, 1], [1, 1])\n";
  return s;
}

}  // namespace

// ROLE must not be empty, since its last character feeds the seed. Exceptions from torch while
// building or saving become false with ERROR set.
bool writeTinyDiffusionNet(const std::string& path, const std::string& role, bool xl, int vocabSize,
                           const TinyDiffusionOptions& o, std::string* error) {
  try {
    // Role length and last character give each network its own weights from one seed.
    // "text_encoder" and "vae_decoder" both end in "r", so the length tells them apart.
    std::mt19937 rng(o.weightSeed * 31u + std::uint32_t(role.size()) * 7919u + std::uint32_t(role.back()));
    torch::jit::Module m("TinyDiffusion_" + role);
    const int c = o.latentChannels;
    const int f = o.unetChannels;
    if (role == "text_encoder" || role == "text_encoder_2") {
      const int d = role == "text_encoder" ? o.width : 2 * o.width;
      // All parameters draw from one generator in turn, so adding or reordering one changes the
      // weights that follow.
      m.register_parameter("emb", fixtureWeights(&rng, {vocabSize, d}, 1), false);
      m.register_parameter("pos", fixtureWeights(&rng, {77, d}, 1), false);
      m.register_parameter("w", fixtureWeights(&rng, {d, d}, d), false);
      if (role == "text_encoder") {
        m.define(R"(
def forward(self, input_ids: Tensor) -> Tensor:
    h = torch.embedding(self.emb, input_ids) + self.pos
    return torch.tanh(torch.matmul(h, self.w))
)");
      } else {
        m.define(R"(
def forward(self, input_ids: Tensor) -> Tuple[Tensor, Tensor]:
    h = torch.tanh(torch.matmul(torch.embedding(self.emb, input_ids) + self.pos, self.w))
    return (h, torch.mean(h, 1))
)");
      }
    } else if (role == "unet") {
      const int context = xl ? 3 * o.width : o.width;
      m.register_parameter("conv_in", fixtureWeights(&rng, {f, c, 3, 3}, c * 9), false);
      m.register_parameter("ctx", fixtureWeights(&rng, {context, f}, context), false);
      if (xl) {
        m.register_parameter("embeds", fixtureWeights(&rng, {2 * o.width, f}, 2 * o.width), false);
        m.register_parameter("times", fixtureWeights(&rng, {6, f}, 6), false);
      }
      for (int i = 0; i < o.unetLayers; ++i)
        m.register_parameter("mid" + std::to_string(i), fixtureWeights(&rng, {f, f, 3, 3}, f * 9), false);
      m.register_parameter("conv_out", fixtureWeights(&rng, {c, f, 3, 3}, f * 9), false);
      // The source is compiled here and looks up its parameters on the module, so they have to be
      // registered before.
      m.define(fixtureUnetSource(xl, o.unetLayers));
    } else if (role == "vae_decoder") {
      // Small weights: latents are divided by the scaling factor first, and the colours should not all saturate.
      m.register_parameter("conv", fixtureWeights(&rng, {3, c, 1, 1}, 30), false);
      // Repeating each pixel 8 times along height and width turns 8 x 8 into 64 x 64, and tanh
      // keeps colours within -1 to 1.
      m.define(R"(
def forward(self, z: Tensor) -> Tensor:
    x = torch.conv2d(z, self.conv, None, [1, 1], [0, 0])
    x = torch.repeat_interleave(x, 8, 2)
    return torch.tanh(torch.repeat_interleave(x, 8, 3))
)");
    } else {
      if (error) *error = "unknown network role " + role;
      return false;
    }
    m.save(path);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  }
  return false;
}

}  // namespace tovalen::test
