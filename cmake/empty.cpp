// Intentionally empty: lets a library target exist before its folders hold sources.
