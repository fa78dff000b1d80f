// The shared object's own translation unit; its exports come from
// orvane_static, linked in whole.
