// What the maker's APO reports of the chosen playback device: whether it is installed
// there, on which side of the chain, and in which mode.
export interface ApoDetails {
  installed: boolean;
  pre: boolean;
  post: boolean;
  mode: string;
}
