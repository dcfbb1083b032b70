#pragma once
// The cloud service's routes for a mixer: registering it, signing it in and
// looking musicians up. The mock service answers the same routes, so both
// sides read them here. Every body is JSON; every refusal is
// {"error": sentence, "off": bool, "register": bool} with a status other
// than 200.
//
// Registering (the bearer is the configured key, or none):
//   POST /api/mixers/register       {name, model, serial, version, public_key}
//     200 {device_code, code, url, url_complete, expires_in, interval}
//   POST /api/mixers/register/poll  {device_code}
//     202 while nobody has approved the code yet; 200 {identity} once approved
//
// Signing in with the registration's Ed25519 key:
//   POST /api/mixers/challenge      {mixer}            200 {nonce}
//   POST /api/mixers/session        {mixer, nonce, signature}
//     200 {token, expires}; the signature is over SignedText(mixer, nonce),
//     in unpadded URL-safe base64, as is the public key.
//
// A musician's profile (with the session as bearer):
//   GET /api/musicians/lookup?phone=+4915112345678    200 the profile

#include <string>
#include <string_view>

namespace tovanel::cloud::service {

inline constexpr std::string_view kRegister = "/api/mixers/register";
inline constexpr std::string_view kRegisterPoll = "/api/mixers/register/poll";
inline constexpr std::string_view kChallenge = "/api/mixers/challenge";
inline constexpr std::string_view kSession = "/api/mixers/session";
inline constexpr std::string_view kMusician = "/api/musicians/lookup";
// A published stage plot: PUT with the plot id after it, on the site.
inline constexpr std::string_view kPlots = "/api/plots/";

// What the mixer signs to sign in: the purpose, so a signature made here is
// good for nothing else, then the mixer's id and the service's nonce.
inline std::string SignedText(std::string_view mixer, std::string_view nonce) {
  return "tovanel mixer sign-in\n" + std::string(mixer) + "\n" + std::string(nonce);
}

}  // namespace tovanel::cloud::service
